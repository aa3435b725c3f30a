import importlib.machinery
import importlib.util
import sys

import velm_native

from child_process import run_python

# Every name the module may register, in registration order; a build registers the ones it has.
REGISTRATION_ORDER = [
    "ConfigLoader", "BusConfig", "Bus", "Publisher", "Subscriber", "Query",
    "Queryable", "QueryStreamIterator", "StreamSender", "Caller", "Callable",
    "AgentConfig", "Agent", "AgentRpcClient", "AgentCallableServer", "PythonTool", "McpClient",
    "LlmMessage", "HookEvent", "HookDecision", "HookContext", "HookRegistry", "AgentPlugin",
    "PluginRegistry", "LlmRequestWrapper", "LlmResponseWrapper", "ToolCallWrapper",
    "ToolResultWrapper", "LlmUsage", "PromptTokensDetails", "TokenUsage", "TokenBudgetReport",
    "BudgetStatus", "init_tracing", "log_test_message",
]


def test_all_lists_classes_in_registration_order_then_the_functions():
    names = velm_native.__all__
    assert names[-2:] == ["init_tracing", "log_test_message"]
    assert names[0] == "ConfigLoader"
    assert names == [n for n in REGISTRATION_ORDER if n in names]
    assert all(hasattr(velm_native, n) for n in names)
    assert not hasattr(velm_native, "StreamIterator")


def test_classes_report_builtins_as_their_module():
    for name in velm_native.__all__:
        obj = getattr(velm_native, name)
        if isinstance(obj, type):
            assert obj.__module__ == ("velm" if name == "PythonTool" else "builtins"), name
    assert velm_native.init_tracing.__module__ == "velm_native"


def test_text_signatures_and_no_docstrings():
    assert velm_native.ConfigLoader.__text_signature__ == "(strategy=None)"
    assert velm_native.init_tracing.__text_signature__ == "()"
    assert velm_native.init_tracing.__doc__ is None
    assert velm_native.log_test_message.__text_signature__ == "(message)"


def test_reimport_builds_a_fresh_module_with_the_same_classes():
    first = sys.modules.pop("velm_native")
    try:
        again = importlib.import_module("velm_native")
        assert again is not first
        assert again.__all__ == first.__all__
        assert again.ConfigLoader is first.ConfigLoader
    finally:
        sys.modules["velm_native"] = first


def test_py_logging_is_a_second_module_in_the_same_file():
    path = velm_native.__file__
    loader = importlib.machinery.ExtensionFileLoader("py_logging", path)
    spec = importlib.util.spec_from_file_location("py_logging", path, loader=loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    assert module.__all__ == ["init_tracing", "log_test_message"]
    assert module.init_tracing.__module__ == "py_logging"
    assert not hasattr(module, "ConfigLoader")
    assert not hasattr(velm_native, "py_logging")


def test_import_starts_no_thread_and_writes_nothing(isolated_env):
    home, work = isolated_env
    result = run_python(
        """
        import os
        before = len(os.listdir("/proc/self/task"))
        import velm_native
        after = len(os.listdir("/proc/self/task"))
        print(before, after)
        """,
        cwd=work,
    )
    assert result.returncode == 0, result.stderr
    before, after = map(int, result.stdout.split())
    assert after == before
    assert result.stderr == ""
    assert list(home.iterdir()) == [] and list(work.iterdir()) == []
