"""Plots (headless, Agg) and the ArviZ export of a Fit built on hand-made samples."""

import sys

import matplotlib
import numpy as np
import pytest

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

from rankgroups import Fit  # noqa: E402

PLAYERS = ["weak", "strong", "middle", "also strong", "mid two"]
MEANS = [-1.0, 2.0, 0.0, 1.5, 0.2]
GROUPS = [0, 1, 2, 1, 2]  # {strong, also strong} {middle, mid two} {weak}


@pytest.fixture(scope="module")
def fit(nt):
    rng = np.random.default_rng(5)
    samples = []
    for chain in range(3):
        for draw in range(40 + 5 * chain):  # chains of unequal length: 40, 45, 50
            samples.append(dict(partition=GROUPS, scores=(np.array(MEANS) + 0.1 * rng.normal(
                size=5)).tolist(), chain_id=chain, ties_parameter=0.5 + 0.01 * draw,
                num_groups=3, H_A_b=10.0 + draw))
    return Fit(nt.fit_result(5, samples), PLAYERS, settings=dict(chains=3, samples=50))


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


def test_plot_ratings(fit):
    ax = fit.plot_ratings()
    assert isinstance(ax, matplotlib.axes.Axes)
    labels = [t.get_text() for t in ax.get_yticklabels()]
    # Best at the top: the tick at the highest y is the best player.
    order = [label for _, label in sorted(zip(ax.get_yticks(), labels), reverse=True)]
    assert order == ["strong", "also strong", "mid two", "middle", "weak"]
    legend = [t.get_text() for t in ax.get_legend().get_texts()]
    assert legend == ["group 1", "group 2", "group 3"]
    assert ax.get_xlabel().startswith("score")


def test_plot_coincidence_on_given_axes(fit):
    _, given = plt.subplots()
    ax = fit.plot_coincidence(ax=given)
    assert ax is given
    labels = [t.get_text() for t in ax.get_xticklabels()]
    assert labels == ["strong", "also strong", "mid two", "middle", "weak"]
    assert [t.get_text() for t in ax.get_yticklabels()] == labels
    image = np.asarray(ax.get_images()[0].get_array())
    assert image[0, 1] == pytest.approx(1.0) and image[0, 2] == 0.0
    assert np.diag(image) == pytest.approx(np.ones(5))


def test_to_arviz(fit):
    data = fit.to_arviz()
    posterior = data["posterior"]
    assert posterior["score"].dims == ("chain", "draw", "player")
    assert list(posterior["score"].coords["player"].values) == PLAYERS
    # Chains are cut to the shortest one (40 draws).
    assert posterior["score"].shape == (3, 40, 5)
    for name in ("ties_parameter", "num_groups", "density_in"):
        assert posterior[name].dims == ("chain", "draw")
    chain_1 = fit.samples[fit.samples["chain"] == 1]
    scores = chain_1[[f"score[{p}]" for p in PLAYERS]].to_numpy()[:40]
    # Relative to the average player by default, as in ratings; raw on request.
    assert np.allclose(posterior["score"].sel(player="middle").values[1],
                       scores[:, 2] - scores.mean(axis=1), rtol=0, atol=1e-12)
    raw = fit.to_arviz(raw_scores=True)["posterior"]
    assert np.array_equal(raw["score"].sel(player="middle").values[1], scores[:, 2])
    stats = data["sample_stats"]
    assert np.array_equal(stats["description_length"].values[2, :3], [10.0, 11.0, 12.0])
    # A Fit built from a native result alone has no games: no per-game groups.
    assert "log_likelihood" not in data.children and "observed_data" not in data.children


@pytest.mark.parametrize(
    "module, call",
    [("matplotlib.pyplot", lambda f: f.plot_ratings()),
     ("matplotlib.pyplot", lambda f: f.plot_coincidence()),
     ("arviz", lambda f: f.to_arviz())],
    ids=["ratings plot", "coincidence plot", "arviz"],
)
def test_missing_extra_names_it(fit, monkeypatch, module, call):
    monkeypatch.setitem(sys.modules, module, None)
    with pytest.raises(ImportError, match=r"pip install rankgroups\[plot\]"):
        call(fit)
