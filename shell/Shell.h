#pragma once
class QApplication;

// Creates the main window, runs the start-up when it first shows and the message loop.
int runShell(QApplication& app);
