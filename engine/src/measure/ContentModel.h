#pragma once

#include "vantorell/Records.h"

#include <array>
#include <vector>

namespace vantorell::detail
{

/** Number of inputs of the content model per 100 ms window. */
constexpr int contentInputCount = 26;

/** One window's model inputs, in the order of contentInputNames. */
using ContentInputs = std::array<float, contentInputCount>;

/** Names of the model inputs (the training tool reads them from `vantorell-cli features`). */
extern std::array<char const*, contentInputCount> const contentInputNames;

/** The model inputs of every window: the window's spectral summary averaged over +-0.2 s, and
    how level, cepstrum, harmonicity, flux and centroid move over +-1.5 s. Windows without a
    spectral frame contribute nothing to their neighbours' statistics. */
std::vector<ContentInputs> contentInputs (std::vector<Window> const& windows);

/** Probabilities (0..1) that speech and that music is present. */
struct ContentScores
{
    double speech = 0.0;
    double music = 0.0;
};

/** Weights of the content model: a multi-layer perceptron with ReLU hidden layers and two
    logistic outputs (speech present, music present), inputs standardised first. Written by
    tools/train-content; arrays are row-major [from][to]. */
struct ContentModelWeights
{
    int inputs;            /**< must equal contentInputCount */
    int hidden1;           /**< units of the first hidden layer, 1..64 */
    int hidden2;           /**< units of the second hidden layer, 1..32 */
    float const* mean;     /**< [inputs] subtracted from each input */
    float const* scale;    /**< [inputs] divides each centred input */
    float const* weights1; /**< [inputs][hidden1] */
    float const* bias1;    /**< [hidden1] */
    float const* weights2; /**< [hidden1][hidden2] */
    float const* bias2;    /**< [hidden2] */
    float const* weights3; /**< [hidden2][2] */
    float const* bias3;    /**< [2] */
};

/** The trained model (ContentModelWeights.cpp, generated). */
extern ContentModelWeights const contentModel;

/** Evaluates the trained model on one window's inputs. */
ContentScores contentScores (ContentInputs const& inputs) noexcept;

} // namespace vantorell::detail
