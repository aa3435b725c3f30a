"""A local stand-in for an OpenAI-style LLM service, for tests: see replies.py for the script
format, running.py for the API, __main__.py for the process form."""

from .replies import ScriptError
from .running import RunningStandIn

__all__ = ["RunningStandIn", "ScriptError"]
