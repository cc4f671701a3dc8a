#include "RecordExport.h"

#include <QFile>

#include <cstdio>

RecordWriter::RecordWriter(const QString& path)
    : m_path(path)
    , m_partial(path + QStringLiteral(".part"))
{
}

RecordWriter::~RecordWriter()
{
    if (!m_committed)
        QFile::remove(m_partial);
}

bool RecordWriter::commit(QString* error)
{
    m_committed = true;
    // rename() replaces the old file in one step: it is never lost to a failed write.
    if (std::rename(QFile::encodeName(m_partial).constData(), QFile::encodeName(m_path).constData()) != 0) {
        QFile::remove(m_partial);
        *error = QStringLiteral("无法写入文件 ") + m_path;
        return false;
    }
    return true;
}
