"""`import py_logging`: the second module that the velm_native library file serves, loaded from
that same file under its own name, so the process holds one copy of the library and one
logging state."""
import importlib.machinery
import importlib.util
import sys

import velm_native

_loader = importlib.machinery.ExtensionFileLoader(__name__, velm_native.__file__)
_module = importlib.util.module_from_spec(importlib.util.spec_from_file_location(__name__, velm_native.__file__,
                                                                                 loader=_loader))
_loader.exec_module(_module)
sys.modules[__name__] = _module
