// Scripted input for tests of the whole program: with the environment variable
// PEXILO_TEST_INPUT set to 1, each line on standard input becomes what a person does at the
// keyboard or with the mouse, delivered through the window that has the focus as a real key
// press would be, and a few queries answer with one JSON line on standard output:
//
//   key NAME        presses and releases the key NAME ("Return", "Tab", "Escape", ...)
//   type TEXT       types TEXT, one key per character
//   click NAME      clicks the middle of the visible widget whose object name is NAME
//   focus           {"event":"focus","window":TITLE,"widget":OBJECT NAME}
//   text NAME       {"event":"text","name":NAME,"text":TEXT,"visible":BOOL} (a visible one first)
//   grab FILE       saves a picture of the active window as FILE (PNG); {"event":"grab","saved":BOOL}
//
// Unknown lines are ignored. Without the variable nothing is read.
#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

class CInputScript : public QObject {
    Q_OBJECT
public:
    // Starts reading standard input when the environment asks for it; null otherwise.
    static CInputScript* FromEnvironment(QObject* parent);

private:
    explicit CInputScript(QObject* parent);
    void ReadInput();
    void Run(const QString& line);

    QSocketNotifier* notifier_;
    QByteArray pending_;
};
