#pragma once
// Shows the program's own modal forms (client, contact, group dialogs). Tests install a
// responder that fills a form and presses its buttons instead of running a modal loop.
#include <QDialog>

// Runs the form modally and returns its result (QDialog::Accepted or Rejected). With a
// responder installed, the responder's invokable `void fill(QDialog* form)` drives the form and
// the form's result at that point is returned.
int execForm(QDialog* form);

// The responder is kept on the application object, so the copies of this unit in every module
// reach the same one. nullptr removes it.
void setFormResponder(QObject* responder);
QObject* formResponder();
