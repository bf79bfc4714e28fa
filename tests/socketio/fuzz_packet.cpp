// libFuzzer entry for the Engine.IO and Socket.IO packet parsers (run_fuzz_packet.sh).
// Besides crashes and sanitizer reports it checks that whatever the parsers accept is
// written back by the encoders as text they read as the same packet.
#include "platform/socketio/packet.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace corvane::socketio;

namespace {

[[noreturn]] void mismatch(const char *what, const QByteArray &input)
{
    std::fprintf(stderr, "%s does not read back its own encoding of: %s\n", what, input.toHex().constData());
    std::abort();
}

void engineRoundTrip(const QByteArray &record)
{
    engineio::Packet packet;
    try {
        packet = engineio::parsePacket(record, 1 << 16);
    } catch (const PacketError &) {
        return;
    }
    if (engineio::parsePacket(engineio::encodePacket(packet)) != packet)
        mismatch("engineio::parsePacket", record);
}

void socketIoRoundTrip(const QByteArray &text)
{
    sio::Packet packet;
    try {
        packet = sio::parsePacket(text);
    } catch (const PacketError &) {
        return;
    }
    try {
        if (sio::parsePacket(sio::encodePacket(packet)) != packet)
            mismatch("sio::parsePacket", text);
    } catch (const PacketError &) {
        mismatch("sio::parsePacket", text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QByteArray &record : engineio::splitPayload(input)) {
        engineRoundTrip(record);
        socketIoRoundTrip(record);
    }
    try {
        engineio::parseHandshake(input);
    } catch (const PacketError &) {
    }
    return 0;
}
