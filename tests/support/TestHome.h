#pragma once
// A program folder of its own for one test: QUILLMARCH_HOME points at a temporary folder
// that links the built program files (modules, gateway, template database).
#include <QString>
#include <QTemporaryDir>

class TestHome {
public:
    TestHome();
    ~TestHome();
    QString path() const; // with a trailing "/"
    // Creates <home>/<user>/Quillmarch.db as a copy of the template; returns the folder.
    QString createUserDatabase(const QString& user) const;
    // A private copy of the template database (for tests that change it).
    QString copyTemplate() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
};
