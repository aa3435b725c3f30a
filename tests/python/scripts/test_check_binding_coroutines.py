"""scripts/check_binding_coroutines.py on binding code it must refuse and code it must pass."""
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[3]
CHECK = ROOT / "scripts" / "check_binding_coroutines.py"
CASES = pathlib.Path(__file__).with_name("binding_coroutine_cases.txt")


def test_the_check_refuses_exactly_the_tasks_that_do_not_own_what_they_read():
    done = subprocess.run([sys.executable, str(CHECK), str(CASES)], capture_output=True, text=True, timeout=60)
    reported = {int(place.split(":")[1]) for place in done.stdout.splitlines()}
    lines = CASES.read_text().splitlines()
    refused = {number for number, line in enumerate(lines, 1) if line.endswith("// refused")}
    wrong = {number: lines[number - 1].strip() for number in reported ^ refused}
    assert wrong == {}, f"missed or wrongly refused: {wrong}\nreported:\n{done.stdout}"
    assert done.returncode == 1
