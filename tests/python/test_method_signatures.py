"""inspect.signature and help() show the parameters each method of each class really takes:
the instance or class a method is bound to is dropped once, never the first argument after it."""
import gc
import inspect
import pydoc
import re
import weakref

import pytest
import velm_native

# Every class and static method of the module, as a call through the class takes it.
CLASS_AND_STATIC_METHODS = {
    ("Bus", "create"): "(config=None)",
    ("Publisher", "create"): "(bus, topic)",
    ("Subscriber", "create"): "(bus, topic)",
    ("Query", "create"): "(bus, topic)",
    ("Queryable", "create"): "(bus, topic, handler=None)",
    ("Caller", "create"): "(bus, name)",
    ("Callable", "create"): "(bus, uri, handler=None)",
    ("Agent", "from_config"): "(config)",
    ("Agent", "create"): "(config, _bus)",
    ("McpClient", "spawn"): "(command, args)",
    ("McpClient", "connect_http"): "(url)",
    ("LlmMessage", "system"): "(content)",
    ("LlmMessage", "user"): "(content)",
    ("LlmMessage", "assistant"): "(content)",
    ("LlmMessage", "from_py"): "(obj)",
}


def classes():
    return [(name, getattr(velm_native, name)) for name in velm_native.__all__
            if isinstance(getattr(velm_native, name), type)]


def public_methods():
    """(class name, class, method name, the attribute as the class holds it)."""
    return [(cls_name, cls, name, attribute) for cls_name, cls in classes()
            for name, attribute in vars(cls).items()
            if not name.startswith("_") and callable(getattr(cls, name)) and not isinstance(attribute, property)]


def without_bound_parameter(text_signature):
    """The text signature without its `$self` or `$cls`: what a bound call takes."""
    return re.sub(r"^\(\$\w+(, )?", "(", text_signature)


def test_class_and_static_methods_show_what_a_call_through_the_class_takes():
    found = {(cls_name, name): str(inspect.signature(getattr(cls, name)))
             for cls_name, cls, name, attribute in public_methods()
             if isinstance(attribute, (classmethod, staticmethod))}
    assert found == CLASS_AND_STATIC_METHODS


@pytest.mark.parametrize("cls_name, cls, name, attribute",
                         [pytest.param(*m, id=f"{m[0]}.{m[2]}") for m in public_methods()
                          if not isinstance(m[3], (classmethod, staticmethod))])
def test_instance_methods_show_self_unbound_and_drop_it_once_bound(cls_name, cls, name, attribute):
    text = getattr(cls, name).__text_signature__
    assert text.startswith("($self"), f"{cls_name}.{name}: {text}"
    unbound = str(inspect.signature(getattr(cls, name)))
    rest = without_bound_parameter(text)
    assert unbound == ("(self, /)" if rest == "()" else "(self, /, " + rest[1:])
    bound = attribute.__get__(object(), cls)  # as an instance's attribute lookup binds it
    assert str(inspect.signature(bound)) == rest


def test_text_signatures_keep_the_bound_parameter():
    assert velm_native.Subscriber.create.__text_signature__ == "($cls, bus, topic)"
    assert velm_native.Bus.create.__text_signature__ == "($cls, config=None)"
    assert velm_native.Subscriber.recv_with_timeout_ms.__text_signature__ == "($self, timeout_ms)"
    assert velm_native.Subscriber.stop.__doc__.startswith("Stop the subscriber, dropping the underlying subscription.")
    assert velm_native.Subscriber.recv.__doc__ is None


@pytest.mark.parametrize("target, shown", [
    (velm_native.Subscriber.create, "create(bus, topic)"),
    (velm_native.Bus.create, "create(config=None)"),
    (velm_native.Queryable.run_stream, "run_stream(self, /, handler)"),
    (velm_native.Subscriber, "recv_with_timeout_ms(self, /, timeout_ms)"),
    (velm_native.Callable, "create(bus, uri, handler=None)"),
], ids=["Subscriber.create", "Bus.create", "Queryable.run_stream", "Subscriber", "Callable"])
def test_help_shows_the_real_parameters(target, shown):
    assert shown in pydoc.render_doc(target, renderer=pydoc.plaintext)


def test_calls_still_reach_the_methods():
    with pytest.raises(TypeError):
        velm_native.Subscriber.create("not a bus", "topic")
    with pytest.raises(TypeError):
        velm_native.Bus.create(config=5)
    assert velm_native.LlmMessage.user("hi").to_py() == {"role": "user", "content": "hi"}
    loader = velm_native.ConfigLoader()
    loader.add_inline({"a": 1})
    assert loader.load_sync() == {"a": 1}
    with pytest.raises(TypeError):
        loader.load_sync(1)
    with pytest.raises(TypeError):
        velm_native.ConfigLoader.add_inline({"a": 1})
    assert repr(velm_native.Subscriber.recv) == "<method 'recv' of 'Subscriber' objects>"
    assert velm_native.Subscriber.recv.__qualname__ == "Subscriber.recv"


@pytest.mark.parametrize("cls", [pytest.param(c, id=name) for name, c in classes() if c.__text_signature__])
def test_constructors_show_the_class_text_signature(cls):
    assert str(inspect.signature(cls)) == cls.__text_signature__.replace("=...", "=Ellipsis")


class Holder:
    """Any object that weak references reach, for binding a method without an instance."""


@pytest.mark.parametrize("cls_name, cls, name, attribute",
                         [pytest.param(*m, id=f"{m[0]}.{m[2]}") for m in public_methods()
                          if not isinstance(m[3], staticmethod)])
def test_weak_methods_reach_every_method_and_die_with_what_it_is_bound_to(cls_name, cls, name, attribute):
    if isinstance(attribute, classmethod):
        bound = getattr(cls, name)
    else:
        holder = Holder()
        bound = attribute.__get__(holder, cls)
    weak = weakref.WeakMethod(bound)
    assert weak() == bound and weak().__func__ is bound.__func__
    if not isinstance(attribute, classmethod):
        del bound, holder
        gc.collect()
        assert weak() is None
