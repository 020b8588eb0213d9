/*
 * Opens mono or stereo audio files as a SignalSource and writes stereo float blocks to new files,
 * both through libsndfile. Reading is strict at the start: openAudioFile compares the header's
 * frame count with what libsndfile can read and scans floating-point files for non-finite samples
 * before it builds a FileSource, which then only moves forward. Writing goes through a
 * PendingFile: the constructor opens libsndfile on its descriptor, write() interleaves and
 * appends, finish() closes the encoder, and commit() publishes the result. Problems found while
 * opening or reading are thrown as HostError; once the output is open, they go to the pending
 * file's fail().
 */
#include "host/AudioFiles.h"

#include "host/PendingFile.h"
#include "host/PluginHost.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace vantide::host {

namespace {

// unique_ptr skips the deleter for a null handle, so sf_close gets an open one. The close status
// is lost here, which is why finish() releases the handle and closes it itself.
struct CloseSndfile {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, CloseSndfile>;

// The one-line error for a file that holds less than its header says.
HostError endsEarly(const std::string& path, double rate, std::int64_t declared, std::int64_t read, const std::string& detail = {})
{
    return HostError(path + " ends early: its header says " + secondsText(declared, rate) + " (" + std::to_string(declared)
        + " frames), only " + secondsText(read, rate) + " (" + std::to_string(read) + " frames) could be read"
        + (detail.empty() ? "" : " (" + detail + ")"));
}

// Takes over a handle that must stand at frame 0, since position starts at 0 and there is no seek.
// Reads past the end deliver silence, while a file that stops before its stated length throws.
class FileSource final : public SignalSource {
public:
    FileSource(SndfilePtr f, const SF_INFO& info, std::string path)
        : handle(std::move(f)), rate(info.samplerate), frames(info.frames), channels(info.channels), name(std::move(path))
    {
    }
    double sampleRate() const override { return rate; }
    std::int64_t length() const override { return frames; }
    void read(float* left, float* right, int count) override
    {
        buffer.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(channels));
        sf_count_t got = 0;
        if (position < frames) {
            // Asks for no more than the stated length still holds, so a shorter result means
            // missing data and not the normal end. With 1000 frames, position 900 and count 512,
            // it wants 100 and the last 412 output frames become zeros.
            const auto wanted = std::min<sf_count_t>(count, frames - position);
            got = sf_readf_float(handle.get(), buffer.data(), wanted);
            if (got < wanted) {
                const std::string error = sf_strerror(handle.get());
                // A negative count is taken as 0 so that the reported position stays right. The
                // text "No Error." is dropped, as it would explain nothing in the message.
                throw endsEarly(name, rate, frames, position + std::max<sf_count_t>(got, 0), error == "No Error." ? std::string() : error);
            }
        }
        position += got;
        for (sf_count_t i = 0; i < got; ++i) {
            left[i] = buffer[static_cast<std::size_t>(i * channels)];
            // The last channel of the frame goes right: for stereo that is index 2i + 1, for mono
            // it is index i again, so both sides get the same sample.
            right[i] = buffer[static_cast<std::size_t>(i * channels + channels - 1)];
        }
        std::fill(left + got, left + count, 0.0f);
        std::fill(right + got, right + count, 0.0f);
    }

private:
    SndfilePtr handle;
    double rate;
    std::int64_t frames;
    int channels;
    std::string name;
    // Frames delivered so far; it has to match the handle's own read position.
    std::int64_t position = 0;
    std::vector<float> buffer;
};

// The top byte is widened to unsigned before the shift, because a value of 0x80 or more shifted by
// 24 does not fit a signed int. The bytes 80 BB 00 00 give 48000.
std::uint32_t readLE32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint32_t readBE32(const unsigned char* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
std::uint16_t readLE16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// The frames a WAV (RIFF or RIFX) or AIFF header declares, when it declares
// a definite number: a streamed WAV, whose data size is 0 or the largest
// value, declares none, and neither do the other formats.
std::optional<std::int64_t> declaredFrames(const juce::File& file, std::int64_t readable)
{
    juce::FileInputStream in(file);
    if (in.failedToOpen())
        return std::nullopt;
    const auto fileSize = in.getTotalLength();
    unsigned char head[12];
    if (in.read(head, 12) != 12)
        return std::nullopt;
    const bool riff = std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
    const bool rifx = std::memcmp(head, "RIFX", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
    const bool aiff = std::memcmp(head, "FORM", 4) == 0 && (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
    if (!riff && !rifx && !aiff)
        return std::nullopt;

    // Stays 0 until a format chunk with a usable frame size is seen; a data chunk met before that
    // yields no count.
    int blockAlign = 0;
    // The limit ends the walk through a damaged file that consists of a great many tiny chunks.
    for (int chunks = 0; chunks < 1000; ++chunks) {
        unsigned char chunk[8];
        const auto at = in.getPosition();
        if (in.read(chunk, 8) != 8)
            return std::nullopt;
        const std::uint32_t size = riff ? readLE32(chunk + 4) : readBE32(chunk + 4);
        if (aiff && std::memcmp(chunk, "COMM", 4) == 0) {
            unsigned char comm[6];
            if (in.read(comm, 6) != 6)
                return std::nullopt;
            // The frame count follows the two-byte channel count, hence the offset of 2.
            return static_cast<std::int64_t>(readBE32(comm + 2));
        }
        if (!aiff && std::memcmp(chunk, "fmt ", 4) == 0) {
            unsigned char fmt[14];
            if (size < 14 || in.read(fmt, 14) != 14)
                return std::nullopt;
            const int tag = riff ? readLE16(fmt) : fmt[0] << 8 | fmt[1];
            blockAlign = riff ? readLE16(fmt + 12) : fmt[12] << 8 | fmt[13];
            if (tag != 1 && tag != 3 && tag != 0xfffe)
                blockAlign = 0; // a coded format: frames do not follow from bytes
        }
        if (!aiff && std::memcmp(chunk, "data", 4) == 0) {
            if (size == 0 || size == 0xffffffffu || blockAlign <= 0)
                return std::nullopt;
            const auto available = fileSize - (at + 8);
            // A data chunk that fits in the file needs no check. Otherwise the size gives the
            // frames: 400000 bytes at 4 bytes a frame declare 100000, even if only 50000 are
            // present. The result is never below the readable count, so rounding cannot raise a
            // false alarm in openAudioFile.
            if (size <= available)
                return std::nullopt;
            return std::max<std::int64_t>(readable, size / static_cast<std::uint32_t>(blockAlign));
        }
        // Chunks are padded to an even size.
        if (!in.setPosition(at + 8 + size + (size & 1)))
            return std::nullopt;
    }
    return std::nullopt;
}

// Refuses a file with a sample that is not a number as it is read (NaN, or
// infinite, a double beyond the float range among them): no host hands one to
// a plug-in. Only floating-point files can hold one; the read starts again at
// the first frame.
void refuseNonFiniteSamples(SNDFILE* handle, const SF_INFO& info, const std::string& path)
{
    const int subformat = info.format & SF_FORMAT_SUBMASK;
    if (subformat != SF_FORMAT_FLOAT && subformat != SF_FORMAT_DOUBLE)
        return;
    constexpr sf_count_t chunk = 4096;
    std::vector<float> buffer(static_cast<std::size_t>(chunk * info.channels));
    std::int64_t frame = 0;
    for (sf_count_t got; (got = sf_readf_float(handle, buffer.data(), chunk)) > 0; frame += got) {
        const auto end = buffer.begin() + static_cast<std::ptrdiff_t>(got * info.channels);
        const auto bad = std::find_if(buffer.begin(), end, [](float x) { return !std::isfinite(x); });
        if (bad == end)
            continue;
        // Dividing the sample index by the channel count gives the frame: in stereo, index 5 of
        // the second chunk is frame 4096 + 2 = 4098.
        const auto at = frame + static_cast<std::int64_t>(bad - buffer.begin()) / info.channels;
        throw HostError(path + " holds a non-finite sample ("
            + (std::isnan(*bad) ? "NaN"
                    : *bad > 0  ? "+Inf"
                                : "-Inf")
            + ") at " + secondsText(at, info.samplerate) + " (frame " + std::to_string(at) + "); only finite samples can be rendered");
    }
    // The scan has used up the handle, and FileSource expects to begin at frame 0.
    if (sf_seek(handle, 0, SEEK_SET) != 0)
        throw HostError("cannot read " + path + " again from its start");
}

// The libsndfile format for the target's extension, in any letter case, or 0 when the extension
// cannot be written. The checks and the writer share it, so they agree on what is supported.
int formatFor(const juce::File& target)
{
    const auto ext = target.getFileExtension().toLowerCase();
    if (ext == ".wav")
        return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    if (ext == ".aif" || ext == ".aiff")
        return SF_FORMAT_AIFF | SF_FORMAT_FLOAT;
    if (ext == ".flac")
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    if (ext == ".ogg")
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    return 0;
}

} // namespace

std::string secondsText(std::int64_t frames, double rate)
{
    // For example, 66150 frames at 44100 give "1.50 s". The rate must not be 0.
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(frames) / rate);
    return text;
}

std::unique_ptr<SignalSource> openAudioFile(const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    if (!file.existsAsFile())
        throw HostError("input not found: " + path);
    SF_INFO info{};
    SndfilePtr handle(sf_open(path.c_str(), SFM_READ, &info));
    if (!handle)
        throw HostError("not a readable audio file: " + path + " (" + sf_strerror(nullptr) + ")");
    if (info.channels < 1 || info.channels > 2)
        throw HostError(path + " has " + std::to_string(info.channels) + " channels; the plug-in takes mono or stereo");
    if (info.samplerate < 1)
        throw HostError(path + " gives no sample rate");

    // A stream without its end (an Ogg file cut short): how much decodes.
    if (info.frames == SF_COUNT_MAX) {
        // The length is unknown here, so the frames are decoded and counted just to tell the user
        // where the stream stops.
        std::vector<float> buffer(static_cast<std::size_t>(4096 * info.channels));
        std::int64_t read = 0;
        for (sf_count_t got; (got = sf_readf_float(handle.get(), buffer.data(), 4096)) > 0;)
            read += got;
        throw HostError(path + " ends early: the stream stops without its end, after " + secondsText(read, info.samplerate) + " ("
            + std::to_string(read) + " frames)");
    }
    if (const auto declared = declaredFrames(file, info.frames); declared && *declared > info.frames)
        throw endsEarly(path, info.samplerate, *declared, info.frames);
    refuseNonFiniteSamples(handle.get(), info, path);
    return std::make_unique<FileSource>(std::move(handle), info, path);
}

bool isWritableAudioFile(const juce::File& target) { return formatFor(target) != 0; }

SampleCoding sampleCodingFor(const juce::File& target)
{
    // An unsupported extension gives format 0, which ends up as integer; ask isWritableAudioFile
    // first.
    const int format = formatFor(target);
    if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS)
        return SampleCoding::lossy;
    return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT ? SampleCoding::floatingPoint : SampleCoding::integer;
}

struct AudioFileWriter::File {
    SndfilePtr handle;
};

AudioFileWriter::AudioFileWriter(const juce::File& target, double sampleRate)
{
    // Checked before the PendingFile is made, so an unsupported name leaves nothing behind.
    const int format = formatFor(target);
    if (format == 0)
        throw HostError("cannot write " + target.getFileName().toStdString() + ": use a .wav, .aiff, .flac or .ogg name");
    pending = std::make_unique<PendingFile>(target, "the output", true);

    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = 2;
    info.format = format;
    file = std::make_unique<File>();
    // SF_FALSE keeps sf_close from closing the descriptor, which still belongs to the pending file
    // and is needed after the encoder is done.
    file->handle.reset(sf_open_fd(pending->descriptor(), SFM_WRITE, &info, SF_FALSE));
    if (!file->handle)
        pending->fail(sf_strerror(nullptr));
    // Integer formats clip instead of wrapping around.
    sf_command(file->handle.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

// Defaulted here because deleting a File needs its complete type.
AudioFileWriter::~AudioFileWriter() = default;

// Must not be called after finish(), which drops the handle.
void AudioFileWriter::write(const float* left, const float* right, int frames)
{
    // The capacity counts frames, not floats: 512 frames need 1024 floats. The buffer only grows,
    // and its old content may go because the loop below refills what is written.
    if (frames > capacity) {
        interleaved.allocate(static_cast<std::size_t>(frames) * 2, false);
        capacity = frames;
    }
    for (int i = 0; i < frames; ++i) {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
    if (sf_writef_float(file->handle.get(), interleaved.get(), frames) != frames)
        pending->fail(sf_strerror(file->handle.get()));
}

PendingFile& AudioFileWriter::finish()
{
    if (file) {
        // The error text is fetched first because closing frees the handle. The close has its own
        // status, since an encoder may still write its last data or header then.
        const std::string error = sf_error(file->handle.get()) != 0 ? sf_strerror(file->handle.get()) : "";
        const int status = sf_close(file->handle.release());
        // Cleared before a failure is reported, so the handle cannot be closed twice; a later call
        // just returns the pending file.
        file.reset();
        if (!error.empty() || status != 0)
            pending->fail(error.empty() ? sf_error_number(status) : error);
        pending->finish();
    }
    return *pending;
}

// Publishes this output alone. A caller with several outputs can pass what each finish() returns
// to one publishTogether call.
void AudioFileWriter::commit() { PendingFile::publishTogether({&finish()}); }

} // namespace vantide::host
