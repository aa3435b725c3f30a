"""The README's "The bus in practice" runs as written and prints what its comments say."""
from bus_helpers import README, readme_section_code


def test_bus_section_runs_and_prints_what_it_says(capsys):
    code = readme_section_code("The bus in practice")
    promised = [line.split("# ", 1)[1].strip() for line in code.splitlines() if line.strip().startswith("print(")]
    exec(compile(code, str(README), "exec"), {"__name__": "readme"})
    assert capsys.readouterr().out.splitlines() == promised
