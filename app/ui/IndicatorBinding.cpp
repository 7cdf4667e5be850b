// The indicator's link to the application model, apart from the window so
// the window can be built and tested without a model.
#include "app/core/AppModel.h"
#include "app/ui/IndicatorWindow.h"

namespace velmorand::ui {

void IndicatorWindow::attach(app::AppModel& model) {
    detach();
    setRetryAction([&model] { model.retryTranscription(); });
    const auto refresh = [this, &model] {
        setState({model.isRecording(), model.isTranscribing(), model.canRetry(), model.audioLevel()});
    };
    const auto observer = model.addObserver([refresh](app::AppModelProperty property) {
        using P = app::AppModelProperty;
        if (property == P::isRecording || property == P::isTranscribing || property == P::canRetry ||
            property == P::audioLevel) {
            refresh();
        }
    });
    detach_ = [&model, observer] { model.removeObserver(observer); };
    refresh();
}

}  // namespace velmorand::ui
