#pragma once

#include <QString>

#include <exception>
#include <string>

namespace corvane {

// Every failure an asynchronous operation can raise derives from Error, so that
// callers (screens, the CLI, `connect`) can turn any of them into one readable text.
class Error : public std::exception {
public:
    explicit Error(QString message) : _message(std::move(message)), _utf8(_message.toStdString()) {}

    const QString &message() const { return _message; }
    virtual QString displayText() const { return _message; }
    const char *what() const noexcept override { return _utf8.c_str(); }

private:
    QString _message;
    std::string _utf8;
};

// Failures the application raises with a message of its own.
class StateError : public Error {
public:
    using Error::Error;
    QString displayText() const override { return QStringLiteral("Bad state: ") + message(); }
};

// Text that is not valid JSON.
class JsonSyntaxError : public Error {
public:
    using Error::Error;
    QString displayText() const override { return QStringLiteral("FormatException: ") + message(); }
};

// A JSON value of another type than the one expected.
class DataTypeError : public Error {
public:
    using Error::Error;
    QString displayText() const override { return QStringLiteral("Type error: ") + message(); }
};

// A value outside the range its target can hold.
class RangeError : public Error {
public:
    using Error::Error;
    QString displayText() const override { return QStringLiteral("RangeError: ") + message(); }
};

// A failure reported by a platform facility (network, devices), carrying its own text.
class PlatformError : public Error {
public:
    using Error::Error;
};

// The display text of any failure: ours carry one, others give their what().
QString displayTextOf(const std::exception &error);

// What screens show for a failure of the room service: the display text without
// the first "Bad state: ", so the service's own messages read as plain sentences.
QString withoutStatePrefix(const QString &displayText);

} // namespace corvane
