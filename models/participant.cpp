/*
 * Keeps the state of one meeting participant and notifies the UI when it changes. Initials and
 * colour are worked out once in the constructor and then stay fixed, while the setters compare
 * first and signal only a real change. The stream is shared and its track changes are passed on as
 * the participant's own; the renderer is only observed.
 */
#include "models/participant.h"

#include "platform/webrtc/media_stream.h"
#include "platform/webrtc/video_renderer.h"

#include <QTextBoundaryFinder>

#include <array>

namespace corvane {
namespace {

constexpr std::array<QRgb, 6> tilePalette{
    0xFF0EA5E9, // sky blue
    0xFF22C55E, // green
    0xFFF97316, // orange
    0xFFE879F9, // pink
    0xFF14B8A6, // teal
    0xFFFACC15, // yellow
};

// Unicode white space as names may carry it: line terminators and a stray byte-order
// mark included, which QChar::isSpace leaves out.
bool isWhiteSpace(QChar c)
{
    return c.isSpace() || c == QChar(0xFEFF);
}

QStringList splitWords(const QString &name)
{
    QStringList words;
    qsizetype start = -1;
    // Runs one step past the last character so that a word ending the name is closed too; in "Al
    // B" the steps at 2 and 4 each append a word. The size test comes first to keep at(i) in
    // bounds.
    for (qsizetype i = 0; i <= name.size(); ++i) {
        const bool boundary = i == name.size() || isWhiteSpace(name.at(i));
        if (boundary && start >= 0) {
            words.append(name.mid(start, i - start));
            start = -1;
        } else if (!boundary && start < 0) {
            start = i;
        }
    }
    return words;
}

QString firstGrapheme(const QString &word)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
    const qsizetype end = finder.toNextBoundary();
    // The finder gives -1 when there is no further boundary, and the whole word is returned then.
    return word.left(end > 0 ? end : word.size());
}

} // namespace

// _initials reads the member _name, because the parameter has been moved from by then. This relies
// on _name being declared before _initials.
Participant::Participant(QString socketId, QString name, const QString &colorSeed, QObject *parent)
    : QObject(parent), _socketId(std::move(socketId)), _name(std::move(name)), _initials(buildInitials(_name)),
      _color(colorForSeed(colorSeed))
{
}

Participant::~Participant() = default;

QString Participant::buildInitials(const QString &name)
{
    const QStringList words = splitWords(name);
    if (words.isEmpty())
        return QStringLiteral("??");
    const QString first = firstGrapheme(words.first()).toUpper();
    QString second;
    if (words.size() >= 2)
        second = firstGrapheme(words.last()).toUpper();
    else if (words.first().size() > 1)
        second = QString(words.first().at(1)).toUpper();
    else
        second = first;
    return first + second;
}

// For "ab" the sum is 97 + 98 = 195, and 195 % 6 = 3 picks pink. The order of the characters
// doesn't matter, and an empty seed picks the first colour.
QColor Participant::colorForSeed(const QString &seed)
{
    quint64 sum = 0;
    for (const QChar unit : seed)
        sum += unit.unicode();
    return QColor::fromRgba(tilePalette[sum % tilePalette.size()]);
}

template <typename T>
void Participant::_set(T &field, T value)
{
    if (field == value)
        return;
    field = value;
    emit changed();
}

void Participant::setMuted(bool muted) { _set(_isMuted, muted); }
void Participant::setVideoEnabled(bool enabled) { _set(_videoEnabled, enabled); }
void Participant::setScreenSharing(bool sharing) { _set(_screenSharing, sharing); }
void Participant::setHandRaised(bool raised) { _set(_handRaised, raised); }
void Participant::setPinned(bool pinned) { _set(_isPinned, pinned); }
void Participant::setRotation(int rotation) { _set(_rotation, rotation); }

// Doesn't go through _set, which would emit changed and wake every binding on it.
void Participant::setSpeaking(bool speaking)
{
    if (_isSpeaking == speaking)
        return;
    _isSpeaking = speaking;
    emit speakingChanged();
}

void Participant::setStream(std::shared_ptr<webrtc::MediaStream> stream)
{
    if (_stream == stream)
        return;
    // The old stream may live on with another owner, so it is disconnected while the pointer still
    // refers to it; otherwise its track changes would still reach this participant.
    if (_stream)
        QObject::disconnect(_stream.get(), nullptr, this, nullptr);
    _stream = std::move(stream);
    // Track swaps inside the one stream change what the shared-screen stage shows.
    if (_stream)
        connect(_stream.get(), &webrtc::MediaStream::tracksChanged, this, &Participant::changed);
    emit changed();
}

std::shared_ptr<webrtc::MediaStream> Participant::takeStream()
{
    // This copy keeps the stream alive while setStream drops the member's reference and emits
    // changed.
    std::shared_ptr<webrtc::MediaStream> stream = _stream;
    setStream(nullptr);
    return stream;
}

void Participant::setRenderer(webrtc::VideoRenderer *renderer)
{
    if (_renderer == renderer)
        return;
    _renderer = renderer;
    emit changed();
}

bool Participant::hasVideoTrack() const
{
    // Computed on each call rather than stored, which is why setStream forwards tracksChanged.
    return _stream && !_stream->videoTracks().isEmpty();
}

} // namespace corvane
