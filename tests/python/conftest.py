import pytest


@pytest.fixture
def isolated_env(tmp_path, monkeypatch):
    """A temporary HOME and working directory, and no log-level variables."""
    home = tmp_path / "home"
    work = tmp_path / "work"
    home.mkdir()
    work.mkdir()
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.chdir(work)
    for name in ("SPDLOG_LEVEL", "KESH_LOG"):
        monkeypatch.delenv(name, raising=False)
    return home, work
