import pytest

from velm_native import BudgetStatus, LlmUsage, PromptTokensDetails, TokenBudgetReport, TokenUsage


@pytest.mark.parametrize("cls", [LlmUsage, TokenUsage])
def test_usage_counts_read_back_and_assign(cls):
    usage = cls(1, completion_tokens=2, total_tokens=3)
    assert (usage.prompt_tokens, usage.completion_tokens, usage.total_tokens) == (1, 2, 3)
    usage.total_tokens = 4294967295
    assert usage.total_tokens == 4294967295


@pytest.mark.parametrize(
    "value, error",
    [(-1, OverflowError), (4294967296, OverflowError), (2**70, OverflowError), (1.5, TypeError), (None, TypeError),
     ("1", TypeError)],
    ids=["negative", "just-too-big", "huge", "float", "none", "str"],
)
@pytest.mark.parametrize("cls", [LlmUsage, TokenUsage])
def test_usage_counts_refuse_out_of_range_and_other_types(cls, value, error):
    with pytest.raises(error):
        cls(value, 0, 0)
    usage = cls(0, 0, 0)
    with pytest.raises(error):
        usage.prompt_tokens = value
    assert usage.prompt_tokens == 0


def test_prompt_token_details_counts_are_optional():
    details = PromptTokensDetails(None, 12)
    assert details.audio_tokens is None and details.cached_tokens == 12
    details.cached_tokens = None
    details.audio_tokens = 5
    assert details.cached_tokens is None and details.audio_tokens == 5
    with pytest.raises(OverflowError):
        details.audio_tokens = -1
    with pytest.raises(TypeError):
        PromptTokensDetails(None)


def test_budget_report_stores_a_32_bit_percentage_and_free_text():
    report = TokenBudgetReport(1, 2, 3, "whatever", 12.3, 7)
    assert report.usage_percent == 12.300000190734863
    report.usage_percent = -250
    assert report.usage_percent == -250.0
    assert report.status == "whatever" and report.remaining_tokens == 7
    with pytest.raises(TypeError):
        report.status = None
    with pytest.raises(TypeError):
        report.usage_percent = "1"


def test_budget_status_members():
    assert [int(m) for m in (BudgetStatus.Normal, BudgetStatus.Warning, BudgetStatus.Exceeded, BudgetStatus.Critical)] == [0, 1, 2, 3]
    assert repr(BudgetStatus.Warning) == "BudgetStatus.Warning"
    assert BudgetStatus.Normal != 0 and BudgetStatus.Normal is BudgetStatus.Normal
    assert BudgetStatus.Normal == BudgetStatus.Normal and BudgetStatus.Normal != BudgetStatus.Warning
    with pytest.raises(TypeError):
        BudgetStatus()
    with pytest.raises(TypeError):
        type("Sub", (TokenUsage,), {})
