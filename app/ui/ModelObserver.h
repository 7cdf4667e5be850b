#pragma once
// Calls a handler for every change the application model announces, for as
// long as this object lives. GUI thread only (the model announces there).
#include <functional>

#include "app/core/AppModel.h"

namespace velmorand::ui {

class ModelObserver {
public:
    ModelObserver(app::AppModel& model, std::function<void(app::AppModelProperty)> handler)
        : model_(model), id_(model.addObserver(std::move(handler))) {}
    ~ModelObserver() { model_.removeObserver(id_); }
    ModelObserver(const ModelObserver&) = delete;
    ModelObserver& operator=(const ModelObserver&) = delete;

private:
    app::AppModel& model_;
    app::AppModel::ObserverId id_;
};

}  // namespace velmorand::ui
