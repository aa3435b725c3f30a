import json
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

from child_process import run_python

from velm_native import ConfigLoader

A = {"x": 1, "y": [1]}
B = {"y": [2], "z": {"k": 1}}
MERGED = {"x": 1, "y": [2], "z": {"k": 1}}


def write(path: pathlib.Path, text: str) -> str:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    return str(path)


@pytest.mark.parametrize(
    "args, expected",
    [
        ((), MERGED),
        ((None,), MERGED),
        (("override",), MERGED),
        (("deep_merge",), MERGED),
        (("DEEP_MERGE",), MERGED),
        (("deepMerge",), MERGED),
        (("first",), A),
        (("First",), A),
        (("accumulate",), {"x": 1, "y": [1, 2], "z": {"k": 1}}),
    ],
    ids=["omitted", "none", "override", "deep_merge", "DEEP_MERGE", "deepMerge", "first", "First", "accumulate"],
)
def test_strategy_words_choose_how_sources_combine(args, expected):
    loader = ConfigLoader(*args)
    loader.add_inline(A)
    loader.add_inline(B)
    assert loader.load_sync() == expected


def test_strategy_is_also_a_keyword():
    loader = ConfigLoader(strategy="accumulate")
    loader.add_inline([1])
    loader.add_inline([2])
    assert loader.load_sync() == [1, 2]


@pytest.mark.parametrize("word, quoted", [("Deep-Merge", "deep-merge"), ("", ""), ("merge", "merge")], ids=["dash", "empty", "merge"])
def test_unknown_strategy_is_a_value_error_naming_the_lowered_word(word, quoted):
    with pytest.raises(ValueError) as raised:
        ConfigLoader(word)
    assert str(raised.value) == (
        f"Unsupported merge strategy '{quoted}'. Use one of: override, deep_merge, first, accumulate"
    )


@pytest.mark.parametrize(
    "call, argument",
    [
        (lambda: ConfigLoader(b"override"), "strategy"),
        (lambda: ConfigLoader(strategy=1), "strategy"),
        (lambda: ConfigLoader().add_file(pathlib.Path("a.json")), "path"),
        (lambda: ConfigLoader().add_file(b"a.json"), "path"),
        (lambda: ConfigLoader().add_directory(pathlib.Path(".")), "path"),
        (lambda: ConfigLoader().add_directory(b"."), "path"),
    ],
    ids=["strategy-bytes", "strategy-int", "file-pathlib", "file-bytes", "directory-pathlib", "directory-bytes"],
)
def test_arguments_of_the_wrong_type_are_type_errors_naming_them(call, argument):
    with pytest.raises(TypeError, match=f"'{argument}'"):
        call()


@pytest.mark.parametrize("method", ["add_file", "add_directory"])
def test_a_path_without_a_utf8_form_raises_the_encoding_error(method):
    with pytest.raises(UnicodeEncodeError):
        getattr(ConfigLoader(), method)("\ud800.json")


def test_missing_argument_is_a_type_error():
    with pytest.raises(TypeError):
        ConfigLoader().add_file()


def test_inline_values_come_back_with_keys_in_ascending_order():
    loader = ConfigLoader()
    loader.add_inline({"b": 1, "a": {"d": 2, "c": 3}})
    value = loader.load_sync()
    assert list(value) == ["a", "b"]
    assert list(value["a"]) == ["c", "d"]


@pytest.mark.parametrize(
    "bad, error",
    [({1: "x"}, TypeError), ({"a": float("nan")}, ValueError), ([{1, 2}], ValueError), (2**64, OverflowError)],
    ids=["int-key", "nan", "set", "overflow"],
)
def test_an_inline_value_that_does_not_convert_adds_nothing(bad, error):
    loader = ConfigLoader()
    loader.add_inline({"kept": True})
    assert loader.load_sync() == {"kept": True}
    with pytest.raises(error):
        loader.add_inline(bad)
    assert loader.load_sync() == {"kept": True}


@pytest.mark.parametrize("make_odd", [
    lambda path: os.symlink("/dev/zero", path),
    lambda path: os.mkfifo(path),
], ids=["a link to /dev/zero", "a FIFO"])
def test_a_file_that_is_not_a_regular_file_is_not_read(tmp_path, capfd, make_odd):
    odd = tmp_path / "odd.json"
    make_odd(odd)
    loader = ConfigLoader()
    loader.add_inline({"kept": True})
    loader.add_file(str(odd))
    assert loader.load_sync() == {"kept": True}
    assert f"Failed to read config file '{odd}': not a regular file" in capfd.readouterr().err


@pytest.mark.parametrize("with_others", [True, False], ids=["with another source", "alone"])
def test_a_file_past_16_mib_is_skipped_with_a_log_line(tmp_path, capfd, with_others):
    big = tmp_path / "big.json"
    with open(big, "wb") as file:
        file.truncate((16 << 20) + 1)
    loader = ConfigLoader()
    if with_others:
        loader.add_inline({"kept": True})
    loader.add_file(str(big))
    if with_others:
        assert loader.load_sync() == {"kept": True}
    else:
        with pytest.raises(RuntimeError) as raised:
            loader.load_sync()
        assert str(raised.value) == "Load error: 所有配置源均加载失败"
    assert f"Failed to read config file '{big}': the file passed 16777216 bytes" in capfd.readouterr().err


def test_a_fresh_loader_loads_an_empty_dict():
    assert ConfigLoader().load_sync() == {}


def test_a_missing_file_is_accepted_and_fails_the_load(tmp_path):
    loader = ConfigLoader()
    loader.add_file(str(tmp_path / "gone.toml"))
    for load in (loader.load_sync, loader.reload_sync):
        with pytest.raises(RuntimeError) as raised:
            load()
        assert str(raised.value) == "Load error: 所有配置源均加载失败"


def test_a_missing_directory_is_refused_and_nothing_is_added(tmp_path):
    loader = ConfigLoader()
    missing = str(tmp_path / "nothing")
    with pytest.raises(RuntimeError) as raised:
        loader.add_directory(missing)
    assert str(raised.value) == f"Config file not found: {missing}"
    assert loader.load_sync() == {}


def test_files_and_directories_of_every_format(tmp_path, capfd):
    conf = tmp_path / "conf"
    write(conf / "a.toml", "[llm]\nmodel = 'm'\nretries = 2\n")
    write(conf / "b.yml", "llm:\n  retries: 3\nbus:\n  mode: peer\n")
    write(conf / "c.json", "{broken")
    write(conf / "notes.txt", "ignored")
    single = write(tmp_path / "level.JSON", '{"logging": {"level": "debug"}}')
    loader = ConfigLoader()
    loader.add_directory(str(conf))
    loader.add_file(single)
    assert loader.load_sync() == {
        "bus": {"mode": "peer"},
        "llm": {"model": "m", "retries": 3},
        "logging": {"level": "debug"},
    }
    err = capfd.readouterr().err
    assert err.startswith(f"Failed to parse config file '{conf / 'c.json'}': JSON error: ")
    assert err.count("\n") == 1


def test_loads_return_equal_but_distinct_objects_and_read_files_once(tmp_path):
    path = tmp_path / "a.json"
    write(path, '{"v": {"n": 1}}')
    loader = ConfigLoader()
    loader.add_file(str(path))
    first = loader.load_sync()
    write(path, '{"v": {"n": 2}}')
    second = loader.load_sync()
    assert first == second == {"v": {"n": 1}}
    assert first is not second and first["v"] is not second["v"]
    first["v"]["n"] = 99
    assert loader.load_sync() == {"v": {"n": 1}}
    assert loader.reload_sync() == {"v": {"n": 2}}


def test_reset_and_new_sources_make_the_next_load_read_again(tmp_path):
    path = tmp_path / "a.yaml"
    write(path, "v: 1\n")
    loader = ConfigLoader()
    loader.add_file(str(path))
    assert loader.load_sync() == {"v": 1}
    write(path, "v: 2\n")
    loader.reset()
    assert loader.load_sync() == {"v": 2}
    write(path, "v: 3\n")
    loader.add_inline({"w": 0})
    assert loader.load_sync() == {"v": 3, "w": 0}


def test_discovery_merges_the_user_and_working_directory_folders_in_order(isolated_env):
    home, work = isolated_env
    write(home / ".kesh/conf/a.toml", "winner = 'kesh'\nfrom_kesh = true\n")
    write(home / ".config/kesh/conf/a.yaml", "winner: config\nfrom_config: true\n")
    write(work / "kesh/conf/a.json", '{"winner": "work", "from_work": true}')
    loader = ConfigLoader()
    loader.discover()
    value = loader.load_sync()
    # A system-wide folder on this machine may add keys of its own, but comes first.
    assert {k: value[k] for k in ("winner", "from_kesh", "from_config", "from_work")} == {
        "winner": "work", "from_kesh": True, "from_config": True, "from_work": True,
    }


# The system-wide folder is only ever made inside a private mount namespace: a copy of /etc
# made of links to the real entries is mounted over /etc there, with kesh/conf added to it.
NAMESPACE_SCRIPT = r"""
set -e
mount --make-rprivate /
mount --bind /etc "$ORIG_ETC"
mount --bind "$FAKE_ETC" /etc
exec "$PYTHON" -c "$CHILD"
"""

CHILD = """
import json
from velm_native import ConfigLoader
loader = ConfigLoader()
loader.discover()
print(json.dumps(loader.load_sync()))
"""


def test_discovery_reads_the_system_folder_first(isolated_env, tmp_path):
    if shutil.which("unshare") is None:
        pytest.skip("unshare (util-linux) is not installed")
    home, work = isolated_env
    orig_etc = tmp_path / "orig_etc"
    fake_etc = tmp_path / "fake_etc"
    orig_etc.mkdir()
    fake_etc.mkdir()
    for name in os.listdir("/etc"):
        if name != "kesh":
            os.symlink(orig_etc / name, fake_etc / name)
    write(fake_etc / "kesh/conf/a.toml", "winner = 'etc'\nfrom_etc = true\n")
    write(home / ".kesh/conf/a.json", '{"winner": "home"}')
    existed = os.path.exists("/etc/kesh")

    result = subprocess.run(
        ["unshare", "-m", "sh", "-c", NAMESPACE_SCRIPT],
        cwd=work,
        env={**os.environ, "ORIG_ETC": str(orig_etc), "FAKE_ETC": str(fake_etc), "PYTHON": sys.executable,
             "CHILD": textwrap.dedent(CHILD)},
        capture_output=True,
        text=True,
        timeout=60,
    )
    if result.returncode != 0 and ("unshare" in result.stderr or "mount" in result.stderr):
        pytest.skip(f"no private mount namespace here: {result.stderr.strip()}")
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout) == {"winner": "home", "from_etc": True}
    assert os.path.exists("/etc/kesh") == existed


def yaml_alias_bomb() -> str:
    lines = ["a0: &a0 [" + ", ".join(["lol"] * 9) + "]"]
    lines += [f"a{n}: &a{n} [" + ", ".join([f"*a{n - 1}"] * 9) + "]" for n in range(1, 9)]
    return "\n".join(lines) + "\n"


@pytest.mark.parametrize(
    "name, text",
    [
        ("deep.json", "[" * 100_000 + "]" * 100_000),
        ("deep.toml", "a" + ".a" * 99_999 + " = 1\n"),
        ("bomb.yaml", yaml_alias_bomb()),
    ],
    ids=["json nested 100,000 deep", "toml dotted key of 100,000 parts", "yaml aliases of 9^9 values"],
)
def test_a_hostile_file_in_a_configuration_folder_is_skipped(isolated_env, name, text):
    home, work = isolated_env
    write(work / "kesh/conf" / name, text)
    write(work / "kesh/conf/z.json", '{"kept": true}')
    # A fresh interpreter, so that a crash cannot take the test run with it, and with a bound
    # on its memory that an expansion of the aliases would pass.
    done = run_python(
        """
        import resource
        resource.setrlimit(resource.RLIMIT_DATA, (768 << 20, 768 << 20))
        from velm_native import ConfigLoader
        loader = ConfigLoader()
        loader.discover()
        print(loader.load_sync()["kept"])
        """,
        cwd=work,
        timeout=30,
    )
    assert (done.returncode, done.stdout) == (0, "True\n"), done.stderr
