#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QLineEdit>

#include "hotkeys/HotKeys.h"
#include "runtime/NotificationCenter.h"

class QAction;
class Dialogs;

namespace HotKeys {

class LocalEventMonitor;

// The control with which the user sets one name's shortcut: it shows the
// stored shortcut, its clear button removes it, and while it has the focus
// it records the next acceptable key press (checked against the main menus'
// shortcuts and the system's). While any field records, the package's
// handlers are paused. A shortcut that is taken already is explained in an
// alert of the dialogs the field is made with. Main thread only.
class RecorderCocoa : public QLineEdit {
public:
    using OnChange = std::function<void(const std::optional<Shortcut>&)>;

    static constexpr int kMinimumWidth = 130;
    // How far outside the field a mouse-up still counts as inside.
    static constexpr int kClickSlop = 3;
    // Alert answers.
    static constexpr int kFirstButtonReturn = 1000;
    static constexpr int kSecondButtonReturn = 1001;

    RecorderCocoa(std::shared_ptr<Dialogs> dialogs, Name name, OnChange onChange = {}, QWidget* parent = nullptr);
    ~RecorderCocoa() override;

    const Name& shortcutName() const { return shortcutName_; }
    void setShortcutName(const Name& name);
    bool isRecording() const { return eventMonitor_ != nullptr; }
    // The clear button, visible while a shortcut is shown.
    QAction* clearButton() const { return cancelButton_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The system beep; tests count it.
    static std::function<void()>& beep();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void setStringValue();
    void showClearButtonAsTextRequires();
    void startRecording();
    void endRecording();
    void preventBecomingKey();
    void blur();
    void focus();
    void textDidChange(const QString& text);
    // True to swallow the event.
    bool handleRecordingEvent(QObject* receiver, QEvent* event);
    int runAlert(const std::string& title, const std::string& message, const std::vector<std::string>& buttons);

    std::shared_ptr<Dialogs> dialogs_;
    OnChange onChange_;
    Name shortcutName_;
    QAction* cancelButton_ = nullptr;
    std::unique_ptr<LocalEventMonitor> eventMonitor_;
    rt::ObserverToken shortcutsNameChangeObserver_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace HotKeys
