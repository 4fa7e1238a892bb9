"""The content model's perceptron: training (numpy only), scoring with the engine's arithmetic, and
the weights file `vantorell-cli --content-model` reads with its digest.

train.py sets one BLAS thread before numpy loads: import it after that for the same weights from
the same material.
"""

import os

import numpy as np

HIDDEN = (16, 8)      # one member: two ReLU layers
MEMBERS = 3           # members averaged (3 x 16-8 = 48-24; the engine holds up to 64-32)
EPOCHS = 24           # passes over the balanced training set
BATCH = 256           # windows per step
LEARNING_RATE = 2e-3  # Adam's step
L2 = 1e-4             # weight decay per step, against weights that only fit one package
CLASSES = ["speech", "music", "mixed", "neither"]


def truth_class(speech, music):
    return np.where((speech == 1) & (music == 1), 2, np.where(speech == 1, 0, np.where(music == 1, 1, 3)))


def usable(r):
    return (r["speech"] >= 0) & (r["music"] >= 0) & r["valid"]


def fit_member(x, y, seed):
    """One perceptron HIDDEN with two logistic outputs, trained by Adam on cross-entropy over a
    class-balanced resampling of (x, y) drawn with seed; returns [w1, b1, w2, b2, w3, b3]."""
    rng = np.random.default_rng(seed)
    cls = truth_class(y[:, 0], y[:, 1])
    counts = [int(np.sum(cls == c)) for c in range(4)]
    target = int(np.median([c for c in counts if c > 0]))
    pick = np.concatenate([rng.choice(np.nonzero(cls == c)[0], target, replace=counts[c] < target)
                           for c in range(4) if counts[c] > 0])
    xs, ys = x[pick], y[pick].astype(np.float64)
    sizes = [x.shape[1], HIDDEN[0], HIDDEN[1], 2]
    params = []
    for a, b in zip(sizes[:-1], sizes[1:]):
        params += [rng.normal(0.0, np.sqrt(2.0 / a), (a, b)), np.zeros(b)]
    m = [np.zeros_like(p) for p in params]
    v = [np.zeros_like(p) for p in params]
    step = 0
    for _ in range(EPOCHS):
        order = rng.permutation(len(xs))
        for s in range(0, len(order), BATCH):
            idx = order[s: s + BATCH]
            h0 = xs[idx]
            z1 = h0 @ params[0] + params[1]
            h1 = np.maximum(z1, 0)
            z2 = h1 @ params[2] + params[3]
            h2 = np.maximum(z2, 0)
            z3 = h2 @ params[4] + params[5]
            p = 1 / (1 + np.exp(-z3))
            d3 = (p - ys[idx]) / len(idx)
            d2 = (d3 @ params[4].T) * (z2 > 0)
            d1 = (d2 @ params[2].T) * (z1 > 0)
            grads = [h0.T @ d1, d1.sum(0), h1.T @ d2, d2.sum(0), h2.T @ d3, d3.sum(0)]
            step += 1
            for k in range(6):
                g = grads[k] + (L2 * params[k] if k % 2 == 0 else 0.0)
                m[k] = 0.9 * m[k] + 0.1 * g
                v[k] = 0.999 * v[k] + 0.001 * g * g
                params[k] -= LEARNING_RATE * (m[k] / (1 - 0.9 ** step)) / (np.sqrt(v[k] / (1 - 0.999 ** step)) + 1e-8)
    return params


def combine(members):
    """Members averaged in the logit domain as one perceptron: the first layers side by side, the
    second block-diagonal, the output layer stacked and divided by the number of members."""
    k = len(members)
    w1 = np.concatenate([p[0] for p in members], axis=1)
    b1 = np.concatenate([p[1] for p in members])
    h1, h2 = members[0][2].shape
    w2 = np.zeros((k * h1, k * h2))
    for i, p in enumerate(members):
        w2[i * h1:(i + 1) * h1, i * h2:(i + 1) * h2] = p[2]
    b2 = np.concatenate([p[3] for p in members])
    w3 = np.concatenate([p[4] for p in members], axis=0) / k
    b3 = sum(p[5] for p in members) / k
    return [w1, b1, w2, b2, w3, b3]


def fit(rows, seed, members=MEMBERS):
    """The model of rows: standardisation and `members` perceptrons with seeds seed*100+i,
    combined; every array rounded to float32 as the engine holds it."""
    x = np.concatenate([r["x"][usable(r)] for r in rows])
    y = np.concatenate([np.stack([r["speech"][usable(r)], r["music"][usable(r)]], axis=1) for r in rows])
    mean = x.mean(axis=0)
    scale = x.std(axis=0) + 1e-6
    xs = (x - mean) / scale
    layers = combine([fit_member(xs, y, seed * 100 + i) for i in range(members)])
    f32 = lambda a: np.asarray(a, dtype=np.float32)  # noqa: E731
    return {"mean": f32(mean), "scale": f32(scale), "layers": [f32(a) for a in layers]}


def scores(model, x):
    """The engine's arithmetic in float64 on the float32 weights: standardise, ReLU, logistic."""
    h = (x - model["mean"].astype(np.float64)) / model["scale"].astype(np.float64)
    for i in range(3):
        h = h @ model["layers"][2 * i].astype(np.float64) + model["layers"][2 * i + 1].astype(np.float64)
        if i < 2:
            h = np.maximum(h, 0)
    return 1 / (1 + np.exp(-h))


# ---------------------------------------------------------------------------------------------
# Weights files


def digest(model):
    """FNV-1a 64 of the layer sizes and the float32 arrays, as contentModelDigest() in the engine."""
    w1, b1, w2, b2, w3, b3 = model["layers"]
    data = np.array([w1.shape[0], w1.shape[1], w2.shape[1]], dtype="<u4").tobytes()
    for a in (model["mean"], model["scale"], w1, b1, w2, b2, w3, b3):
        data += np.asarray(a, dtype="<f4").tobytes()
    h = 0xcbf29ce484222325
    for byte in data:
        h = ((h ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return "fnv1a64:%016x" % h


def write_model_file(path, model, note):
    """The weights file `vantorell-cli --content-model` reads."""
    w1, b1, w2, b2, w3, b3 = model["layers"]
    lines = ["vantorell content model 1", "# " + note,
             "inputs %d" % w1.shape[0], "hidden1 %d" % w1.shape[1], "hidden2 %d" % w2.shape[1],
             "digest " + digest(model)]
    for name, a in (("mean", model["mean"]), ("scale", model["scale"]), ("weights1", w1), ("bias1", b1),
                    ("weights2", w2), ("bias2", b2), ("weights3", w3), ("bias3", b3)):
        lines.append(name + " " + " ".join("%.9g" % v for v in np.asarray(a, dtype=np.float32).ravel()))
    with open(path + ".tmp", "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(path + ".tmp", path)
