#pragma once

#include "vantorell/Records.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vantorell::detail
{

/** Number of inputs of the content model per 100 ms window. */
constexpr int contentInputCount = 26;

/** Largest first hidden layer the evaluator holds. */
constexpr int contentMaxHidden1 = 64;

/** Largest second hidden layer the evaluator holds. */
constexpr int contentMaxHidden2 = 32;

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
    int hidden1;           /**< units of the first hidden layer, 1..contentMaxHidden1 */
    int hidden2;           /**< units of the second hidden layer, 1..contentMaxHidden2 */
    float const* mean;     /**< [inputs] subtracted from each input */
    float const* scale;    /**< [inputs] divides each centred input */
    float const* weights1; /**< [inputs][hidden1] */
    float const* bias1;    /**< [hidden1] */
    float const* weights2; /**< [hidden1][hidden2] */
    float const* bias2;    /**< [hidden2] */
    float const* weights3; /**< [hidden2][2] */
    float const* bias3;    /**< [2] */
};

/** The trained model built into the program (ContentModelWeights.cpp, generated). */
extern ContentModelWeights const contentModel;

/** The digest the training tool wrote beside the built-in weights ("fnv1a64:" and 16 hex
    digits), of the same bytes contentModelDigest() reads. */
extern char const contentModelStoredDigest[];

/** FNV-1a (64 bit) of the layer sizes (three little-endian 32-bit integers) and then every
    array of weights in the order of ContentModelWeights, as little-endian IEEE floats: the
    digest the training tool writes into the weights' header and into a weights file. */
std::uint64_t contentModelDigest (ContentModelWeights const& weights) noexcept;

/** The model contentScores() evaluates: the built-in one unless useContentModel() read another. */
ContentModelWeights const& activeContentModel() noexcept;

/** Makes weights (which must outlive every later analysis) the model contentScores() evaluates. */
void setActiveContentModel (ContentModelWeights const& weights) noexcept;

/** Evaluates weights on one window's inputs. */
ContentScores contentScores (ContentInputs const& inputs, ContentModelWeights const& weights) noexcept;

/** Evaluates the active model on one window's inputs. */
ContentScores contentScores (ContentInputs const& inputs) noexcept;

} // namespace vantorell::detail
