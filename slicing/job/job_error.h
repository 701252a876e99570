#pragma once

#include <QString>

#include <exception>

namespace slicer {

// A failure that ends a job; its text goes into the log after "异常：".
class JobError : public std::exception
{
public:
    explicit JobError(QString message)
        : m_message(std::move(message))
        , m_utf8(m_message.toUtf8())
    {
    }
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

} // namespace slicer
