#pragma once
// The history window: the transcriptions, newest first, a search over them,
// a copy of one by a click, and clearing them all after a confirmation.
// Built once and reused: showing it again raises the same window with its
// search text and scroll position as left. The list follows the history
// only while the window is shown, and then row by row: a new record adds one
// row, however long the history (a hidden window catches up when shown).
//
// GUI thread only.
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

#include "app/core/AppModel.h"

class QLabel;
class QLineEdit;
class QAbstractListModel;
class QListView;
class QPushButton;
class QToolButton;

namespace velmorand::ui {

class ModelObserver;

// "0 items", "1 item", "2 items".
QString historyCountText(std::size_t count);
// "This will delete all N transcriptions. This cannot be undone."
QString clearConfirmationText(std::size_t count);
// A relative time in whole units, such as "1 minute ago" or "13 seconds ago".
QString relativeDateText(std::chrono::system_clock::time_point when, std::chrono::system_clock::time_point now);
// The first three lines of a text wrapped at `width` pixels, the third
// ending in an ellipsis when more follows. Reads only as much of the text as
// three lines can hold.
QString threeLinePreview(const QString& text, const QFont& font, int width);

class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    // Asks before clearing; answers whether "Clear" was chosen. The default
    // is a modal warning dialog.
    using ClearConfirmation = std::function<bool(QWidget* parent, std::size_t count)>;

    explicit HistoryWindow(app::AppModel& model, QWidget* parent = nullptr);
    ~HistoryWindow() override;

    // Brings the window forward (showing it when hidden) and activates it.
    void present();
    void setClearConfirmation(ClearConfirmation confirm) { confirmClear_ = std::move(confirm); }
    static bool confirmClearDialog(QWidget* parent, std::size_t count);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void syncRows();
    void copy(const std::string& text);
    void clearAll();

    app::AppModel& model_;
    std::unique_ptr<ModelObserver> observer_;
    ClearConfirmation confirmClear_;
    QLineEdit* search_ = nullptr;
    QToolButton* clearSearch_ = nullptr;
    QAbstractListModel* rows_ = nullptr;
    QListView* list_ = nullptr;
    QWidget* empty_ = nullptr;
    QLabel* emptySymbol_ = nullptr;
    QLabel* emptyText_ = nullptr;
    QLabel* count_ = nullptr;
    QPushButton* clearAll_ = nullptr;
    bool rowsStale_ = true;  // the history changed while the window was hidden
};

}  // namespace velmorand::ui
