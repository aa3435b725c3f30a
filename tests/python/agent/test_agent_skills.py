"""Skills read from a folder of SKILL.md files and offered to the next run."""
import asyncio
import os
import shutil

import pytest

from llm_standin.conversation import chat_reply, tool_call


def write_skill(root, folder, text):
    path = root / folder
    path.mkdir(parents=True, exist_ok=True)
    (path / "SKILL.md").write_text(text)


def skill_text(name, body, description="d", category="data"):
    return f"---\nname: {name}\ndescription: {description}\ncategory: {category}\n---\n{body}\n"


def offered_skills(standin, index=-1):
    """The skills the system prompt lists, by name."""
    system = standin.requests()[index]["json"]["messages"][0]
    assert system["role"] == "system"
    return [line[2:].split(":")[0] for line in system["content"].splitlines() if line.startswith("- ")]


def loaded_instructions(standin, index=-1):
    return [m["content"] for m in standin.requests()[index]["json"]["messages"] if m["role"] == "tool"]


def run(coroutine):
    return asyncio.run(coroutine)


def run_call(start):
    """Runs start() inside an event loop and awaits what it returns."""
    async def main():
        return await start()
    return asyncio.run(main())


def test_good_skills_are_offered_and_loaded_in_the_next_run(standin, make_agent, tmp_path):
    skills = tmp_path / "skills"
    write_skill(skills, "adding", skill_text("sum", "Add every number given."))
    write_skill(skills, "review", skill_text("review", "Read it twice.", category="code"))
    write_skill(skills, "bad-front-matter", "# Notes\n---\nname: hidden\n---\nbody")
    write_skill(skills, "inline-marker", "---name: inline\n---\nbody")
    write_skill(skills, "numeric-name", skill_text("12", "body"))
    write_skill(skills, "bad-yaml", "---\nname: [open\n---\nbody")
    (skills / "stray.md").write_text(skill_text("stray", "not in a folder"))
    agent = make_agent()

    async def scenario():
        assert await agent.register_skills_from_dir(str(skills)) is None
        standin.script(chat_reply(tool_calls=[tool_call("load_skill", {"name": "sum"})]),
                       chat_reply("Final Answer: 6"))
        return await agent.react("add 1 2 3")

    assert run(scenario()) == "6"
    assert sorted(offered_skills(standin, 0)) == ["review", "sum"]
    assert "- sum: d" in standin.requests()[0]["json"]["messages"][0]["content"]
    (result,) = loaded_instructions(standin, 1)
    assert "Add every number given." in result


def test_load_skill_answers_on_an_agent_without_skills(standin, make_agent):
    agent = make_agent()

    async def scenario():
        standin.script(chat_reply(tool_calls=[tool_call("load_skill", {"name": "zz"})]),
                       chat_reply("Final Answer: none"))
        return await agent.react("x")

    assert run(scenario()) == "none"
    assert "load_skill" in [t["function"]["name"] for t in standin.requests()[0]["json"]["tools"]]
    assert loaded_instructions(standin, 1) == ['{"error":"Skill \'zz\' not found. Available: "}']


@pytest.mark.parametrize(
    "layout, error",
    [
        ({"a": skill_text("twin", "1"), "b": skill_text("twin", "2")},
         "Configuration error: skill 'twin' ({root}/b/SKILL.md) has the name of another skill"),
        ({"a": skill_text("two words", "1")}, "Configuration error: skill 'two words' ({root}/a/SKILL.md) has a name "
                                              "that is not a tool name"),
        ({"a": skill_text("load_skill", "1")}, "has the name of a built-in tool"),
        ({"a": skill_text("", "1").replace("name: ", "name: ''")}, "has no name"),
        (None, "IO error: Too many levels of symbolic links"),
    ],
    ids=["duplicate-names", "not-a-tool-name", "built-in-name", "empty-name", "unreadable-folder"],
)
def test_a_refused_skill_refuses_the_folder_and_keeps_the_agent(standin, make_agent, tmp_path, layout, error):
    good = tmp_path / "good"
    write_skill(good, "x", skill_text("kept", "keep me"))
    bad = tmp_path / "bad"
    if layout is None:
        bad.symlink_to(bad)  # a link loop: even root cannot read through it
    for folder, text in (layout or {}).items():
        write_skill(bad, folder, text)
    agent = make_agent()

    async def scenario():
        await agent.register_skills_from_dir(str(good))
        with pytest.raises(RuntimeError) as raised:
            await agent.register_skills_from_dir(str(bad))
        assert error.format(root=bad) in str(raised.value)
        standin.script(chat_reply("Final Answer: ok"))
        await agent.react("x")

    run(scenario())
    assert offered_skills(standin) == ["kept"]


@pytest.mark.parametrize("front_matter", [
    "description: d",
    "name:\ndescription: d",
    "name: 123",
    "name: [a, b]",
    "name: {first: a}",
], ids=["no name", "empty name line", "number", "list", "mapping"])
def test_a_skill_without_a_text_name_is_passed_over_and_the_folder_registers(standin, make_agent, tmp_path,
                                                                            front_matter):
    skills = tmp_path / "skills"
    write_skill(skills, "good", skill_text("good", "fine"))
    write_skill(skills, "nameless", f"---\n{front_matter}\n---\nbody\n")
    agent = make_agent()

    async def scenario():
        assert await agent.register_skills_from_dir(str(skills)) is None
        standin.script(chat_reply("Final Answer: ok"))
        await agent.react("x")

    run(scenario())
    assert offered_skills(standin) == ["good"]


def test_registering_a_folder_again_replaces_its_skills(standin, make_agent, tmp_path):
    skills = tmp_path / "skills"
    write_skill(skills, "adding", skill_text("sum", "old instructions"))
    agent = make_agent()

    async def scenario():
        await agent.register_skills_from_dir(str(skills))
        write_skill(skills, "adding", skill_text("sum", "new instructions"))
        write_skill(skills, "extra", skill_text("extra", "more"))
        await agent.register_skills_from_dir(str(skills))
        standin.script(chat_reply(tool_calls=[tool_call("load_skill", {"name": "sum"})]),
                       chat_reply("Final Answer: done"))
        await agent.react("x")

    run(scenario())
    assert sorted(offered_skills(standin, 0)) == ["extra", "sum"]
    (result,) = loaded_instructions(standin, 1)
    assert "new instructions" in result and "old instructions" not in result


def test_a_folder_read_again_holds_what_it_holds_now(standin, make_agent, tmp_path, monkeypatch):
    skills = tmp_path / "skills"
    write_skill(skills, "adding", skill_text("sum", "old instructions"))
    write_skill(skills, "leaving", skill_text("gone", "soon taken out"))
    other = tmp_path / "other"
    write_skill(other, "x", skill_text("kept", "from another folder"))
    monkeypatch.chdir(tmp_path)
    agent = make_agent()

    def read(path):
        return run_call(lambda: agent.register_skills_from_dir(path))

    def offered_and_loaded(*names):
        """The skills the next run offers, and what load_skill gives for each name."""
        loads = [chat_reply(tool_calls=[tool_call("load_skill", {"name": n}) for n in names])] if names else []
        standin.script(*loads, chat_reply("Final Answer: done"))
        first = len(standin.requests())
        run_call(lambda: agent.react("x"))
        return sorted(offered_skills(standin, first)), loaded_instructions(standin, first + 1) if names else []

    read(str(other))
    read(str(skills))
    assert offered_and_loaded()[0] == ["gone", "kept", "sum"]

    shutil.rmtree(skills / "leaving")
    write_skill(skills, "adding", skill_text("sum", "new instructions"))
    write_skill(skills, "extra", skill_text("extra", "more"))
    read("other/../skills/")  # the same folder by another path
    offered, (gone, summing) = offered_and_loaded("gone", "sum")
    assert offered == ["extra", "kept", "sum"]
    assert gone == '{"error":"Skill \'gone\' not found. Available: kept, sum, extra"}'
    assert "new instructions" in summing and "old instructions" not in summing

    # A refused reading leaves the folder's skills as they were; a folder gone holds none.
    write_skill(skills, "twin", skill_text("sum", "again"))
    with pytest.raises(RuntimeError, match="has the name of another skill"):
        read(str(skills))
    assert offered_and_loaded()[0] == ["extra", "kept", "sum"]
    shutil.rmtree(skills)
    assert read(str(skills)) is None
    assert offered_and_loaded()[0] == ["kept"]


def test_missing_folder_adds_nothing_and_a_file_is_refused(make_agent, tmp_path):
    agent = make_agent()
    (tmp_path / "file").write_text("x")

    async def scenario():
        assert await agent.register_skills_from_dir(str(tmp_path / "nowhere")) is None
        with pytest.raises(RuntimeError, match="^IO error: "):
            await agent.register_skills_from_dir(str(tmp_path / "file"))
        with pytest.raises(TypeError, match="dir_path"):
            agent.register_skills_from_dir(None)

    run(scenario())


@pytest.mark.parametrize("make_odd", [
    lambda path: os.symlink("/dev/zero", path),
    lambda path: os.mkfifo(path),
], ids=["a link to /dev/zero", "a FIFO"])
def test_a_skill_file_that_is_not_a_regular_file_is_passed_over(standin, make_agent, tmp_path, make_odd):
    skills = tmp_path / "skills"
    write_skill(skills, "good", skill_text("good", "fine"))
    (skills / "odd").mkdir()
    make_odd(skills / "odd" / "SKILL.md")
    agent = make_agent()

    async def scenario():
        assert await asyncio.wait_for(agent.register_skills_from_dir(str(skills)), 10) is None
        standin.script(chat_reply("Final Answer: ok"))
        await agent.react("x")

    run(scenario())
    assert offered_skills(standin) == ["good"]


def test_a_skill_may_not_take_a_tools_name(make_agent, tmp_path):
    skills = tmp_path / "skills"
    write_skill(skills, "sh", skill_text("sh", "x"))
    agent = make_agent()

    async def scenario():
        await agent.add_bash_tool("sh", None)
        with pytest.raises(RuntimeError, match="has the name of a registered tool"):
            await agent.register_skills_from_dir(str(skills))

    run(scenario())
