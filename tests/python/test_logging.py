"""init_tracing and log_test_message. Logging starts once per process, so every case that
starts it runs in a fresh interpreter with a temporary HOME and working directory."""

import pytest

import velm_native

from child_process import run_python


def test_init_tracing_creates_the_log_file_and_the_test_record_is_never_written(isolated_env):
    home, work = isolated_env
    result = run_python(
        """
        import velm_native
        assert velm_native.init_tracing() is None
        velm_native.log_test_message("hello")
        velm_native.log_test_message(message="again")
        """,
        cwd=work,
        env={"KESH_LOG": "trace"},
    )
    assert result.returncode == 0, result.stderr
    assert (result.stdout, result.stderr) == ("", "")
    log_file = home / ".kesh" / "log" / "kesh.log"
    assert log_file.read_text() == ""


def test_second_init_tracing_reports_on_stderr_without_raising(isolated_env):
    home, work = isolated_env
    result = run_python(
        """
        import velm_native
        velm_native.init_tracing()
        assert velm_native.init_tracing() is None
        """,
        cwd=work,
        env={"KESH_LOG": "info"},
    )
    assert result.returncode == 0, result.stderr
    assert result.stderr.startswith("logging: failed to init logger: ")
    assert result.stderr.count("\n") == 1 and result.stderr.endswith("\n")


@pytest.mark.parametrize("home_kind", ["unset", "empty", "a file"], ids=str)
def test_without_a_usable_home_logging_stays_off_silently(isolated_env, monkeypatch, home_kind):
    home, work = isolated_env
    if home_kind == "unset":
        monkeypatch.delenv("HOME")
    elif home_kind == "empty":
        monkeypatch.setenv("HOME", "")
    else:
        blocker = home / "blocker"
        blocker.write_text("")
        monkeypatch.setenv("HOME", str(blocker))
    result = run_python(
        """
        import velm_native
        assert velm_native.init_tracing() is None
        assert velm_native.init_tracing() is None
        """,
        cwd=work,
    )
    assert result.returncode == 0, result.stderr
    assert (result.stdout, result.stderr) == ("", "")
    assert not (home / ".kesh").exists() and list(work.iterdir()) == []


@pytest.mark.parametrize("message", [3, b"bytes", None], ids=["int", "bytes", "none"])
def test_log_test_message_takes_only_str(message):
    with pytest.raises(TypeError, match="argument 'message' must be str"):
        velm_native.log_test_message(message)


def test_py_logging_imports_from_the_installed_package_and_shares_the_logging_state(isolated_env):
    home, work = isolated_env
    result = run_python(
        """
        import py_logging
        import velm_native
        assert py_logging.__file__ == velm_native.__file__
        assert py_logging.__all__ == ["init_tracing", "log_test_message"]
        assert py_logging.init_tracing.__module__ == "py_logging"
        mapped = {line.split()[-1] for line in open("/proc/self/maps") if "velm_native" in line}
        assert mapped == {velm_native.__file__}, mapped
        py_logging.init_tracing()
        velm_native.init_tracing()  # the same state: already started
        """,
        cwd=work,
        env={"KESH_LOG": "info"},
    )
    assert result.returncode == 0, result.stderr
    assert result.stderr.startswith("logging: failed to init logger: ")
