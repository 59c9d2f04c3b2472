/*
 * When an environment variable is set to "1", reads line commands from standard input on the event
 * loop and drives the interface with them. "key", "type" and "click" send synthetic key and mouse
 * events to the focus widget or a named visible widget; "focus", "text" and "grab" report on the
 * interface as one compact JSON object per line on standard output. Partial input is buffered
 * until a newline, and end of input stops the reading.
 */
#include "ui/InputScript.h"

#include <unistd.h>

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindow>
#include <cstdio>

namespace {

// The widget a key goes to: the focus widget of the active window, as for a real key press.
QWidget* KeyTarget() {
    // Without a focus widget, the active window takes the key; with neither, nothing is sent.
    if (QWidget* w = QApplication::focusWidget()) return w;
    if (QWidget* w = QApplication::activeWindow()) return w;
    return nullptr;
}

void SendKey(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    QWidget* target = KeyTarget();
    if (target == nullptr) return;
    // Through the window, which hands the key to its focus widget with shortcut handling.
    QObject* receiver = target->window()->windowHandle();
    if (receiver == nullptr) receiver = target;
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(receiver, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(receiver, &release);
}

// Checks top-level windows in order: a visible window with that name, else its first visible child
// with that name.
QWidget* VisibleWidget(const QString& name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        if (top->objectName() == name) return top;
        for (QWidget* w : top->findChildren<QWidget*>(name)) {
            if (w->isVisible()) return w;
        }
    }
    return nullptr;
}

// Any widget of that name, a visible one first.
QWidget* NamedWidget(const QString& name) {
    // Falls back to hidden widgets, so "text" can still report on a widget that is not shown.
    if (QWidget* w = VisibleWidget(name)) return w;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == name) return top;
        if (QWidget* w = top->findChild<QWidget*>(name)) return w;
    }
    return nullptr;
}

void Print(const QJsonObject& object) {
    // Each report is one compact JSON line, flushed at once, so a reader on the pipe sees it
    // without waiting for more output.
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + "\n";
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fflush(stdout);
}

}  // namespace

CInputScript* CInputScript::FromEnvironment(QObject* parent) {
    // Without the variable set to "1", no script object exists and standard input is never read.
    if (qgetenv("PEXILO_TEST_INPUT") != "1") return nullptr;
    return new CInputScript(parent);
}

// Watches file descriptor 0, so input is read only when it is ready, and never blocks the event
// loop.
CInputScript::CInputScript(QObject* parent) : QObject(parent), notifier_(new QSocketNotifier(0, QSocketNotifier::Read, this)) {
    connect(notifier_, &QSocketNotifier::activated, this, &CInputScript::ReadInput);
}

void CInputScript::ReadInput() {
    char buffer[4096];
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    // At end of input or on a read error, the notifier is turned off; a descriptor at end of input
    // would otherwise stay readable and keep firing.
    if (n <= 0) {
        notifier_->setEnabled(false);  // the script has ended
        return;
    }
    // Bytes are kept until a newline arrives: "key Ret" followed later by "urn\n" runs once, as
    // "key Return".
    pending_.append(buffer, static_cast<int>(n));
    qsizetype end;
    while ((end = pending_.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(pending_.left(end)).trimmed();
        pending_.remove(0, end + 1);
        Run(line);
    }
}

void CInputScript::Run(const QString& line) {
    // The first word is the verb, and the rest of the line after the first space is the argument;
    // an unknown verb does nothing.
    const QString verb = line.section(' ', 0, 0);
    const QString argument = line.section(' ', 1);
    if (verb == QLatin1String("key")) {
        // Only the first combination of the sequence is sent; it is sent without text.
        const QKeySequence sequence = QKeySequence::fromString(argument);
        if (sequence.isEmpty()) return;
        const QKeyCombination combination = sequence[0];
        SendKey(combination.key(), combination.keyboardModifiers(), QString());
    } else if (verb == QLatin1String("type")) {
        for (const QChar c : argument) {
            // A letter is sent with its uppercase key code and its own text, as a real key press
            // would be: "a" becomes Qt::Key_A with text "a".
            const int key = c.isLetter() ? c.toUpper().unicode() : c.unicode();
            SendKey(key, Qt::NoModifier, QString(c));
        }
    } else if (verb == QLatin1String("click")) {
        QWidget* w = VisibleWidget(argument);
        if (w == nullptr) return;
        // Presses and releases the left button at the widget's centre, so a button sees a complete
        // click there.
        const QPointF at = QRectF(w->rect()).center();
        const QPointF global = w->mapToGlobal(at);
        QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &release);
    } else if (verb == QLatin1String("focus")) {
        QWidget* w = QApplication::focusWidget();
        Print({{"event", "focus"},
               {"window", w ? w->window()->windowTitle() : QString()},
               {"widget", w ? w->objectName() : QString()}});
    } else if (verb == QLatin1String("text")) {
        QWidget* w = NamedWidget(argument);
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w)) text = label->text();
        if (auto* edit = qobject_cast<QLineEdit*>(w)) text = edit->text();
        // An unknown name reports empty text and visible false; a widget that is neither a QLabel
        // nor a QLineEdit reports empty text.
        Print({{"event", "text"}, {"name", argument}, {"text", text}, {"visible", w != nullptr && w->isVisible()}});
    } else if (verb == QLatin1String("grab")) {
        QWidget* w = KeyTarget();
        // Saves the focused window as a PNG at the given path; with no target widget, or a failed
        // save, saved is false.
        const bool saved = w != nullptr && w->window()->grab().save(argument, "PNG");
        Print({{"event", "grab"}, {"saved", saved}});
    }
}
