/*
 * Builds a throwaway program folder and points QUILLMARCH_HOME at it until destruction restores
 * the old value. Program files are linked, while databases are copied so that writes stay inside
 * the folder. The variable belongs to the process, so objects of this type must be nested, not
 * interleaved.
 */
#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

TestHome::TestHome()
    : m_previous(qgetenv("QUILLMARCH_HOME"))
{
    QDir bin(QStringLiteral(QM_BIN_DIR));
    const QString home = m_dir.path();
    for (const QFileInfo& entry : bin.entryInfoList(QDir::Files | QDir::NoDotAndDotDot)) {
        if (entry.suffix() == u"so" || entry.isExecutable())
            QFile::link(entry.absoluteFilePath(), home + u'/' + entry.fileName());
    }
    QDir().mkpath(home + QStringLiteral("/bakdb"));
    QFile::copy(QStringLiteral(QM_TEMPLATE_DB), home + QStringLiteral("/bakdb/Quillmarch.db"));
    // QFile::copy takes over the template's permissions; a read-only template would give a
    // database that cannot be written.
    QFile::setPermissions(home + QStringLiteral("/bakdb/Quillmarch.db"), QFile::ReadOwner | QFile::WriteOwner);
    qputenv("QUILLMARCH_HOME", home.toUtf8());
}

TestHome::~TestHome()
{
    // A variable that was set but empty is treated like an unset one.
    if (m_previous.isEmpty())
        qunsetenv("QUILLMARCH_HOME");
    else
        qputenv("QUILLMARCH_HOME", m_previous);
}

QString TestHome::path() const
{
    return m_dir.path() + u'/';
}

QString TestHome::createUserDatabase(const QString& user) const
{
    const QString folder = path() + user;
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("/Quillmarch.db");
    // QFile::copy does not overwrite, so a second call for the same user starts again from the
    // template.
    QFile::remove(file);
    QFile::copy(QStringLiteral(QM_TEMPLATE_DB), file);
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    return folder;
}

QString TestHome::copyTemplate() const
{
    const QString file = path() + QStringLiteral("template-copy.db");
    QFile::remove(file);
    QFile::copy(QStringLiteral(QM_TEMPLATE_DB), file);
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    return file;
}
