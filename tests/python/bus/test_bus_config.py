import pytest
import velm_native


def test_defaults():
    config = velm_native.BusConfig()
    assert (config.mode, config.connect, config.listen, config.peer) == ("peer", None, None, None)


def test_fields_by_position_and_keyword():
    config = velm_native.BusConfig("router", ["tcp/127.0.0.1:1"], listen=[], peer="p")
    assert (config.mode, config.connect, config.listen, config.peer) == ("router", ["tcp/127.0.0.1:1"], [], "p")


def test_lists_read_are_copies():
    config = velm_native.BusConfig(connect=["a"])
    config.connect.append("b")
    assert config.connect == ["a"]
    assert config.connect is not config.connect


def test_attributes_are_writable():
    config = velm_native.BusConfig()
    config.mode = "router"
    config.listen = ["tcp/127.0.0.1:2"]
    config.listen = None
    config.peer = "x"
    assert (config.mode, config.listen, config.peer) == ("router", None, "x")


@pytest.mark.parametrize(
    "kwargs",
    [{"mode": 1}, {"connect": "tcp/127.0.0.1:1"}, {"listen": [1]}, {"listen": ("a",)}, {"peer": 3}],
    ids=["mode-int", "connect-single-str", "listen-int-item", "listen-tuple", "peer-int"],
)
def test_wrong_kinds_are_type_errors(kwargs):
    with pytest.raises(TypeError):
        velm_native.BusConfig(**kwargs)
    config = velm_native.BusConfig()
    with pytest.raises(TypeError):
        setattr(config, *next(iter(kwargs.items())))
