#include "transactions/FileNameCodec.h"

#include <QString>

namespace {

constexpr ushort EscapeBase = 0xDC00;  // + the byte, for bytes 0x80 to 0xFF

// The length of the valid UTF-8 sequence at `in` (at most `available` bytes there), 0
// when it is not valid, or -1 when the bytes there are a valid but unfinished start.
int sequenceLength(const uchar* in, int available)
{
    const uchar lead = in[0];
    int length = 0;
    uchar low = 0x80;
    uchar high = 0xBF;  // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        else if (lead == 0xED)
            high = 0x9F;  // no encoded surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if (i >= available)
            return -1;
        const uchar byte = in[i];
        if (i == 1 ? (byte < low || byte > high) : (byte < 0x80 || byte > 0xBF))
            return 0;
    }
    return length;
}

uint codePoint(const uchar* in, int length)
{
    if (length == 2)
        return (uint(in[0] & 0x1F) << 6) | (in[1] & 0x3F);
    if (length == 3)
        return (uint(in[0] & 0x0F) << 12) | (uint(in[1] & 0x3F) << 6) | (in[2] & 0x3F);
    return (uint(in[0] & 0x07) << 18) | (uint(in[1] & 0x3F) << 12) | (uint(in[2] & 0x3F) << 6) | (in[3] & 0x3F);
}

// Writes `code` in UTF-8 at `out`; returns where the next byte goes.
char* putUtf8(char* out, uint code)
{
    if (code < 0x80) {
        *out++ = char(code);
    } else if (code < 0x800) {
        *out++ = char(0xC0 | (code >> 6));
        *out++ = char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out++ = char(0xE0 | (code >> 12));
        *out++ = char(0x80 | ((code >> 6) & 0x3F));
        *out++ = char(0x80 | (code & 0x3F));
    } else {
        *out++ = char(0xF0 | (code >> 18));
        *out++ = char(0x80 | ((code >> 12) & 0x3F));
        *out++ = char(0x80 | ((code >> 6) & 0x3F));
        *out++ = char(0x80 | (code & 0x3F));
    }
    return out;
}

}  // namespace

void FileNameCodec::install()
{
    static FileNameCodec* const codec = new FileNameCodec;  // Qt keeps every codec to the end
    QTextCodec::setCodecForLocale(codec);
}

QByteArray FileNameCodec::name() const
{
    return QByteArrayLiteral("UTF-8 with escaped bytes");
}

QList<QByteArray> FileNameCodec::aliases() const
{
    return {};
}

int FileNameCodec::mibEnum() const
{
    return -1106;  // none of IANA's: this codec is never looked up by number
}

QString FileNameCodec::convertToUnicode(const char* in, int length, ConverterState* state) const
{
    // An unfinished sequence at the end of the previous piece, kept in the state.
    QByteArray bytes;
    if (state && state->remainingChars > 0) {
        for (int i = 0; i < state->remainingChars; ++i)
            bytes += char(state->state_data[i]);
        state->remainingChars = 0;
    }
    bytes.append(in, length);
    const uchar* data = reinterpret_cast<const uchar*>(bytes.constData());
    const int size = bytes.size();
    // Written in place (every path of a transaction passes here): a byte gives at most
    // one unit, and a four-byte sequence two.
    QString text(size, Qt::Uninitialized);
    QChar* const begin = text.data();
    QChar* out = begin;
    for (int i = 0; i < size;) {
        const uchar byte = data[i];
        if (byte < 0x80) {
            *out++ = QChar(byte);
            ++i;
            continue;
        }
        const int sequence = sequenceLength(data + i, size - i);
        if (sequence < 0 && state) {
            state->remainingChars = size - i;
            for (int k = 0; k < state->remainingChars; ++k)
                state->state_data[k] = data[i + k];
            break;
        }
        if (sequence <= 0) {
            *out++ = QChar(ushort(EscapeBase + byte));
            ++i;
            continue;
        }
        const uint code = codePoint(data + i, sequence);
        if (code >= 0x10000) {
            *out++ = QChar(QChar::highSurrogate(code));
            *out++ = QChar(QChar::lowSurrogate(code));
        } else {
            *out++ = QChar(ushort(code));
        }
        i += sequence;
    }
    text.resize(int(out - begin));
    return text;
}

QByteArray FileNameCodec::convertFromUnicode(const QChar* in, int length, ConverterState* state) const
{
    // Written in place: at most three bytes a unit, four for a pair (one more byte than
    // three for the low half of a pair the previous piece began).
    QByteArray bytes(length * 3 + 1, Qt::Uninitialized);
    char* const begin = bytes.data();
    char* out = begin;
    int i = 0;
    // A high surrogate that ended the previous piece.
    if (state && state->remainingChars > 0 && length > 0) {
        const ushort high = ushort(state->state_data[0]);
        state->remainingChars = 0;
        if (in[0].isLowSurrogate()) {
            out = putUtf8(out, QChar::surrogateToUcs4(high, in[0].unicode()));
            i = 1;
        } else {
            *out++ = '?';
        }
    }
    for (; i < length; ++i) {
        const ushort unit = in[i].unicode();
        if (QChar::isHighSurrogate(unit)) {
            if (i + 1 < length && in[i + 1].isLowSurrogate()) {
                out = putUtf8(out, QChar::surrogateToUcs4(unit, in[i + 1].unicode()));
                ++i;
            } else if (i + 1 == length && state) {
                state->remainingChars = 1;
                state->state_data[0] = unit;
            } else {
                *out++ = '?';
                if (state)
                    ++state->invalidChars;
            }
        } else if (unit >= EscapeBase + 0x80 && unit <= EscapeBase + 0xFF) {
            *out++ = char(unit - EscapeBase);
        } else if (QChar::isLowSurrogate(unit)) {
            *out++ = '?';
            if (state)
                ++state->invalidChars;
        } else {
            out = putUtf8(out, unit);
        }
    }
    bytes.resize(int(out - begin));
    return bytes;
}
