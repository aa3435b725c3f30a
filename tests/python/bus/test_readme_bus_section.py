"""The README's "The bus in practice" runs as written and prints what its comments say."""
import pathlib
import re

README = pathlib.Path(__file__).resolve().parents[3] / "README.md"


def section_code(title: str) -> str:
    text = README.read_text()
    section = text.split(f"\n## {title}\n", 1)[1].split("\n## ", 1)[0]
    return "\n".join(re.findall(r"```python\n(.*?)```", section, re.S))


def test_bus_section_runs_and_prints_what_it_says(capsys):
    code = section_code("The bus in practice")
    promised = [line.split("# ", 1)[1].strip() for line in code.splitlines() if line.strip().startswith("print(")]
    exec(compile(code, str(README), "exec"), {"__name__": "readme"})
    assert capsys.readouterr().out.splitlines() == promised
