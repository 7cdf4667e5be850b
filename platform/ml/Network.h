#pragma once

// A network is the code that runs one kind of compiled model. The runtime
// checks every input against the model's description before it calls
// predict (present, declared element type, declared shape) and hands it
// output buffers of the declared types and shapes, so a network only checks
// what the description cannot express (token ranges, masks and the like).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/ModelManifest.h"
#include "platform/ml/WeightFile.h"

namespace platform {

// A strided view of one feature's elements.
struct TensorView {
    MLMultiArrayDataType type = MLMultiArrayDataType::float32;
    std::vector<int64_t> shape;
    std::vector<int64_t> strides;  // in elements
    void* data = nullptr;
    // Changes whenever the array's contents may have changed; 0 when unknown.
    uint64_t identity = 0;

    // A view of contiguous row-major elements.
    static TensorView contiguous(MLMultiArrayDataType type, std::vector<int64_t> shape, void* data, uint64_t identity = 0) {
        TensorView view;
        view.type = type;
        view.strides.assign(shape.size(), 1);
        for (size_t axis = shape.size(); axis-- > 1;) view.strides[axis - 1] = view.strides[axis] * shape[axis];
        view.shape = std::move(shape);
        view.data = data;
        view.identity = identity;
        return view;
    }

    template <class T>
    T* as() const { return static_cast<T*>(data); }
    int64_t count() const {
        int64_t total = 1;
        for (int64_t extent : shape) total *= extent;
        return total;
    }
    bool isContiguous() const {
        int64_t expected = 1;
        for (size_t axis = shape.size(); axis-- > 0;) {
            if (shape[axis] != 1 && strides[axis] != expected) return false;
            expected *= shape[axis];
        }
        return true;
    }
};

using FeatureMap = std::map<std::string, TensorView, std::less<>>;

// The named feature, which the runtime has checked to be present (looked up
// without building a key string, so a prediction does not allocate).
inline const TensorView& feature(const FeatureMap& features, std::string_view name) { return features.find(name)->second; }

class Network {
public:
    virtual ~Network() = default;
    // Computes every declared output. Must be safe to call from one thread at
    // a time; the runtime serialises predictions of one loaded model.
    virtual void predict(const FeatureMap& inputs, const FeatureMap& outputs) = 0;
};

// Builds a network from its description and weights (null when the
// description names no weight file). Throws MLError.
using NetworkFactory =
    std::function<std::unique_ptr<Network>(const ModelManifest&, std::shared_ptr<const WeightFile> weights)>;

}  // namespace platform
