#include "host/render/AudioFiles.h"

#include "host/base/Descriptor.h"
#include "host/files/PendingFile.h"
#include "host/render/PluginHost.h"
#include "host/render/RateConversion.h"

#include <FLAC/format.h>
#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace vantide::host {

namespace {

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

class FileSource final : public SignalSource {
public:
    FileSource(Descriptor fd, SndfilePtr f, const SF_INFO& info, std::string path)
        : descriptor(std::move(fd)), handle(std::move(f)), rate(info.samplerate), frames(info.frames), channels(info.channels),
          name(std::move(path))
    {
    }
    double sampleRate() const override { return rate; }
    std::int64_t length() const override { return frames; }
    void read(float* left, float* right, int count) override
    {
        buffer.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(channels));
        sf_count_t got = 0;
        if (position < frames) {
            const auto wanted = std::min<sf_count_t>(count, frames - position);
            got = sf_readf_float(handle.get(), buffer.data(), wanted);
            if (got < wanted)
                throw endsEarly(name, rate, frames, position + std::max<sf_count_t>(got, 0),
                    sf_error(handle.get()) != 0 ? "the rest does not decode" : "");
        }
        position += got;
        for (sf_count_t i = 0; i < got; ++i) {
            left[i] = buffer[static_cast<std::size_t>(i * channels)];
            right[i] = buffer[static_cast<std::size_t>(i * channels + channels - 1)];
        }
        std::fill(left + got, left + count, 0.0f);
        std::fill(right + got, right + count, 0.0f);
    }

private:
    Descriptor descriptor; // closed after the handle that reads it
    SndfilePtr handle;
    double rate;
    std::int64_t frames;
    int channels;
    std::string name;
    std::int64_t position = 0;
    std::vector<float> buffer;
};

std::uint32_t readLE32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint32_t readBE32(const unsigned char* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
std::uint16_t readLE16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// The frames a WAV (RIFF or RIFX) or AIFF header declares, when it declares
// a definite number: a streamed WAV, whose data size is 0 or the largest
// value, declares none, and neither do the other formats.
std::optional<std::int64_t> declaredFrames(int fd, std::int64_t fileSize, std::int64_t readable)
{
    std::int64_t at = 0;
    const auto read = [&](unsigned char* into, std::int64_t bytes) {
        const auto got = ::pread(fd, into, static_cast<std::size_t>(bytes), static_cast<off_t>(at));
        at += std::max<std::int64_t>(got, 0);
        return got == bytes;
    };
    unsigned char head[12];
    if (!read(head, 12))
        return std::nullopt;
    const bool riff = std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
    const bool rifx = std::memcmp(head, "RIFX", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
    const bool aiff = std::memcmp(head, "FORM", 4) == 0 && (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
    if (!riff && !rifx && !aiff)
        return std::nullopt;

    int blockAlign = 0;
    for (int chunks = 0; chunks < 1000; ++chunks) {
        unsigned char chunk[8];
        const auto chunkAt = at;
        if (!read(chunk, 8))
            return std::nullopt;
        const std::uint32_t size = riff ? readLE32(chunk + 4) : readBE32(chunk + 4);
        if (aiff && std::memcmp(chunk, "COMM", 4) == 0) {
            unsigned char comm[6];
            if (!read(comm, 6))
                return std::nullopt;
            return static_cast<std::int64_t>(readBE32(comm + 2));
        }
        if (!aiff && std::memcmp(chunk, "fmt ", 4) == 0) {
            unsigned char fmt[14];
            if (size < 14 || !read(fmt, 14))
                return std::nullopt;
            const int tag = riff ? readLE16(fmt) : fmt[0] << 8 | fmt[1];
            blockAlign = riff ? readLE16(fmt + 12) : fmt[12] << 8 | fmt[13];
            if (tag != 1 && tag != 3 && tag != 0xfffe)
                blockAlign = 0; // a coded format: frames do not follow from bytes
        }
        if (!aiff && std::memcmp(chunk, "data", 4) == 0) {
            if (size == 0 || size == 0xffffffffu || blockAlign <= 0)
                return std::nullopt;
            const auto available = fileSize - (chunkAt + 8);
            if (size <= available)
                return std::nullopt;
            return std::max<std::int64_t>(readable, size / static_cast<std::uint32_t>(blockAlign));
        }
        // Chunks are padded to an even size.
        at = chunkAt + 8 + size + (size & 1);
        if (at > fileSize)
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
        const auto at = frame + static_cast<std::int64_t>(bad - buffer.begin()) / info.channels;
        throw HostError(path + " holds a non-finite sample ("
            + (std::isnan(*bad) ? "NaN"
                    : *bad > 0  ? "+Inf"
                                : "-Inf")
            + ") at " + secondsText(at, info.samplerate) + " (frame " + std::to_string(at) + "); only finite samples can be rendered");
    }
    if (sf_seek(handle, 0, SEEK_SET) != 0)
        throw HostError("cannot read " + path + " again from its start");
}

// The float WAV written here: its header's size, and the most frames its
// sizes (32 bits) can count.
constexpr std::size_t floatWavHeaderBytes = 58;
constexpr std::int64_t largestFloatWavFrames = (0xffffffffll - (floatWavHeaderBytes - 8)) / 8;

// The most frames libsndfile's float AIFF holds: its FORM chunk's size holds
// 32 bits (past it libsndfile writes a size that wrapped around), and the
// header before the samples is as long as an empty file, measured once.
std::int64_t largestAiffFrames()
{
    static const std::int64_t frames = [] {
        struct Measure {
            sf_count_t position = 0, length = 0;
        } measure;
        SF_VIRTUAL_IO access{
            [](void* m) { return static_cast<Measure*>(m)->length; },
            [](sf_count_t offset, int whence, void* m) {
                auto& f = *static_cast<Measure*>(m);
                f.position = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f.position : f.length) + offset;
                return f.position;
            },
            [](void*, sf_count_t, void*) -> sf_count_t { return 0; },
            [](const void*, sf_count_t count, void* m) {
                auto& f = *static_cast<Measure*>(m);
                f.position += count;
                f.length = std::max(f.length, f.position);
                return count;
            },
            [](void* m) { return static_cast<Measure*>(m)->position; },
        };
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_AIFF | SF_FORMAT_FLOAT;
        sf_close(sf_open_virtual(&access, SFM_WRITE, &info, &measure));
        return (0xffffffffll + 8 - measure.length) / 8;
    }();
    return frames;
}

std::string anyRate(double) { return {}; }

// libFLAC's encoder keeps to the streamable subset (libsndfile leaves it
// so), whose frame headers spell a rate above 65535 Hz only in tens of
// hertz: the encoder refuses any other rate when the first samples come.
std::string flacRateRefusal(double rate)
{
    if (FLAC__format_sample_rate_is_subset(static_cast<std::uint32_t>(rate)))
        return {};
    return rate > 655350.0 ? "FLAC holds at most 655350 Hz" : "FLAC holds a rate above 65535 Hz only in steps of 10 Hz";
}

// libsndfile's Vorbis encoder takes up to 200 kHz.
std::string vorbisRateRefusal(double rate) { return rate > 200000.0 ? "Ogg Vorbis holds at most 200000 Hz" : std::string(); }

// The output formats, by extension, and what each holds: the rates (WAV and
// AIFF take every rate the renderer takes) and the frames (0: more than any
// render makes).
struct OutputFormat {
    std::initializer_list<const char*> extensions;
    int format; // libsndfile's, or 0 for the float WAV written here
    const char* name;
    SampleCoding coding;
    std::string (*rateRefusal)(double rate); // why the format cannot hold `rate`, or nothing
    std::int64_t (*largestFrames)();
};

const OutputFormat outputFormats[] = {
    {{".wav"}, 0, "WAV", SampleCoding::floatingPoint, anyRate, [] { return largestFloatWavFrames; }},
    {{".aiff", ".aif"}, SF_FORMAT_AIFF | SF_FORMAT_FLOAT, "AIFF", SampleCoding::floatingPoint, anyRate, largestAiffFrames},
    {{".flac"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "FLAC", SampleCoding::integer, flacRateRefusal, [] { return std::int64_t{0}; }},
    {{".ogg"}, SF_FORMAT_OGG | SF_FORMAT_VORBIS, "Ogg Vorbis", SampleCoding::lossy, vorbisRateRefusal, [] { return std::int64_t{0}; }},
};

const OutputFormat* formatFor(const std::string& name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return nullptr;
    std::string ext = name.substr(dot);
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (const auto& f : outputFormats)
        for (const char* e : f.extensions)
            if (ext == e)
                return &f;
    return nullptr;
}

// Why libsndfile could not open a file for reading, in the user's words.
std::string openFailure(int error)
{
    switch (error) {
    case SF_ERR_UNRECOGNISED_FORMAT:
        return "its contents are not WAV, AIFF, FLAC or Ogg Vorbis";
    case SF_ERR_SYSTEM:
        return "the system could not read it";
    case SF_ERR_MALFORMED_FILE:
        return "its header is damaged";
    case SF_ERR_UNSUPPORTED_ENCODING:
        return "its samples are in an encoding that cannot be decoded";
    default:
        return "its header gives no usable sample rate, channel count or encoding";
    }
}

// The file being written, for the encoders: what they write goes through it,
// and the reason for a failed write is kept for the message.
struct Written {
    PendingFile& file;
    int error = 0; // errno of the first failed write
};

// libsndfile's access to the written file's descriptor (its own would print
// a system error in its words).
namespace io {
sf_count_t length(void* d)
{
    struct stat info {};
    return ::fstat(static_cast<Written*>(d)->file.descriptor(), &info) == 0 ? info.st_size : -1;
}
sf_count_t seek(sf_count_t offset, int whence, void* d) { return ::lseek(static_cast<Written*>(d)->file.descriptor(), offset, whence); }
sf_count_t tell(void* d) { return ::lseek(static_cast<Written*>(d)->file.descriptor(), 0, SEEK_CUR); }
sf_count_t read(void* data, sf_count_t count, void* d)
{
    const auto got = ::read(static_cast<Written*>(d)->file.descriptor(), data, static_cast<std::size_t>(count));
    return got < 0 ? 0 : got;
}
sf_count_t write(const void* data, sf_count_t count, void* d)
{
    auto& target = *static_cast<Written*>(d);
    const auto* bytes = static_cast<const char*>(data);
    sf_count_t done = 0;
    while (done < count) {
        const auto written = ::write(target.file.descriptor(), bytes + done, static_cast<std::size_t>(count - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (target.error == 0)
                target.error = written < 0 ? errno : ENOSPC;
            break;
        }
        done += written;
    }
    return done;
}
} // namespace io

} // namespace

// An encoder behind the writer: takes interleaved stereo frames, and
// completes the file (its header) at close. Throws HostError.
class AudioEncoder {
public:
    virtual ~AudioEncoder() = default;
    virtual void write(const float* interleaved, int frames) = 0;
    virtual void close() = 0;
};

namespace {

// WAV, AIFF as 32-bit float, FLAC and Ogg Vorbis through libsndfile.
class SndfileEncoder final : public AudioEncoder {
public:
    SndfileEncoder(PendingFile& file, const OutputFormat& format_, double sampleRate) : destination{file}, format(format_)
    {
        SF_INFO info{};
        info.samplerate = static_cast<int>(sampleRate);
        info.channels = 2;
        info.format = format.format;
        SF_VIRTUAL_IO access{io::length, io::seek, io::read, io::write, io::tell};
        handle.reset(sf_open_virtual(&access, SFM_WRITE, &info, &destination));
        if (!handle)
            fail();
        // Integer formats clip instead of wrapping around.
        sf_command(handle.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
    void write(const float* interleaved, int frames) override
    {
        if (sf_writef_float(handle.get(), interleaved, frames) != frames)
            fail();
    }
    void close() override
    {
        const bool failed = sf_error(handle.get()) != 0;
        if (sf_close(handle.release()) != 0 || failed)
            fail();
    }

private:
    [[noreturn]] void fail() const
    {
        destination.file.fail(
            destination.error != 0 ? reasonText(destination.error) : std::string("the ") + format.name + " encoder stopped");
    }
    Written destination;
    const OutputFormat& format;
    SndfilePtr handle;
};

// The 32-bit float WAV that common readers take without a warning:
// libsndfile's lacks the fmt chunk's extension size, which every format but
// PCM has. Here: RIFF, an fmt chunk of 18 bytes (IEEE float, an empty
// extension), a fact chunk with the frame count, the samples.
class FloatWavEncoder final : public AudioEncoder {
public:
    FloatWavEncoder(PendingFile& file_, double sampleRate) : file(file_), rate(static_cast<std::uint32_t>(sampleRate))
    {
        const auto start = header();
        file.write(start.data(), start.size());
        buffer.reserve(bufferBytes);
    }
    void write(const float* interleaved, int frames) override
    {
        frames_ += static_cast<std::uint64_t>(frames);
        for (int i = 0; i < 2 * frames; ++i) {
            std::uint32_t bits;
            std::memcpy(&bits, interleaved + i, 4);
            put(buffer, bits, 4);
        }
        if (buffer.size() >= bufferBytes)
            flush();
    }
    void close() override
    {
        flush();
        const auto end = header();
        file.writeAt(0, end.data(), end.size());
    }

private:
    static constexpr std::size_t headerBytes = floatWavHeaderBytes;
    static constexpr std::size_t bufferBytes = 1 << 16;

    // `value`'s lowest `bytes` bytes, little-endian.
    static void put(std::vector<char>& to, std::uint32_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            to.push_back(static_cast<char>(value >> (8 * i) & 0xff));
    }
    static void put(std::vector<char>& to, const char* tag) { to.insert(to.end(), tag, tag + 4); }

    void flush()
    {
        file.write(buffer.data(), buffer.size());
        buffer.clear();
    }
    // The header for the frames written so far.
    std::vector<char> header() const
    {
        const auto dataBytes = static_cast<std::uint32_t>(frames_ * 8);
        std::vector<char> h;
        put(h, "RIFF");
        put(h, static_cast<std::uint32_t>(headerBytes - 8) + dataBytes, 4);
        put(h, "WAVE");
        put(h, "fmt ");
        put(h, 18, 4);
        put(h, 3, 2); // IEEE float
        put(h, 2, 2); // channels
        put(h, rate, 4);
        put(h, rate * 8, 4); // bytes per second
        put(h, 8, 2);        // bytes per frame
        put(h, 32, 2);       // bits per sample
        put(h, 0, 2);        // the extension's size
        put(h, "fact");
        put(h, 4, 4);
        put(h, static_cast<std::uint32_t>(frames_), 4);
        put(h, "data");
        put(h, dataBytes, 4);
        return h;
    }

    PendingFile& file;
    std::uint32_t rate;
    std::uint64_t frames_ = 0;
    std::vector<char> buffer;
};

} // namespace

std::string secondsText(std::int64_t frames, double rate)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(frames) / rate);
    return text;
}

std::unique_ptr<SignalSource> openAudioFile(const std::string& given) { return openAudioFile(openToRead(locate(given, false))); }

std::unique_ptr<SignalSource> openAudioFile(OpenedFile opened)
{
    const auto path = opened.path;
    if (opened.error == ENOENT && opened.refused.empty())
        throw HostError("input not found: " + path);
    if (opened.error != 0)
        throw HostError("cannot read the input " + path + ": " + opened.why());
    if (!opened.notAFile.empty())
        throw HostError("the input " + path + " is " + opened.notAFile + "; name an audio file");
    auto descriptor = std::move(opened.descriptor);
    SF_INFO info{};
    SndfilePtr handle(sf_open_fd(descriptor.get(), SFM_READ, &info, SF_FALSE));
    if (!handle)
        throw HostError("not a readable audio file: " + path + " (" + openFailure(sf_error(nullptr)) + ")");
    if (info.channels < 1 || info.channels > 2)
        throw HostError(path + " has " + std::to_string(info.channels) + " channels; the plug-in takes mono or stereo");
    if (info.samplerate < 1)
        throw HostError(path + " gives no sample rate");

    // A stream without its end (an Ogg file cut short): how much decodes.
    if (info.frames == SF_COUNT_MAX) {
        std::vector<float> buffer(static_cast<std::size_t>(4096 * info.channels));
        std::int64_t read = 0;
        for (sf_count_t got; (got = sf_readf_float(handle.get(), buffer.data(), 4096)) > 0;)
            read += got;
        throw HostError(path + " ends early: the stream stops without its end, after " + secondsText(read, info.samplerate) + " ("
            + std::to_string(read) + " frames)");
    }
    if (const auto declared = declaredFrames(descriptor.get(), opened.size, info.frames); declared && *declared > info.frames)
        throw endsEarly(path, info.samplerate, *declared, info.frames);
    refuseNonFiniteSamples(handle.get(), info, path);
    return std::make_unique<FileSource>(std::move(descriptor), std::move(handle), info, path);
}

void checkOutputName(const Destination& target)
{
    if (formatFor(target.givenName().bytes()) == nullptr)
        throw HostError("cannot write " + shown(target.givenName()) + ": use a .wav, .aiff, .flac or .ogg name");
}

SampleCoding sampleCodingFor(const Name& name)
{
    const auto* format = formatFor(name.bytes());
    return format != nullptr ? format->coding : SampleCoding::floatingPoint;
}

void checkOutput(const Destination& target, double sampleRate, std::int64_t inputFrames, std::int64_t tailFrames)
{
    const auto* format = formatFor(target.givenName().bytes());
    const auto frames = inputFrames + tailFrames;
    const auto holds = [&](const OutputFormat& f, std::int64_t length) {
        return f.rateRefusal(sampleRate).empty() && (f.largestFrames() == 0 || length <= f.largestFrames());
    };
    if (format == nullptr || holds(*format, frames))
        return;
    std::vector<std::string> fit;
    for (const auto& f : outputFormats)
        if (holds(f, frames))
            fit.emplace_back(*f.extensions.begin());
    std::string others;
    for (std::size_t i = 0; i < fit.size(); ++i)
        others += (i == 0 ? "" : i + 1 == fit.size() ? " or " : ", ") + fit[i];
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.0f Hz", sampleRate);
    const auto cannot = "cannot write the output " + target.shown;
    if (const auto why = format->rateRefusal(sampleRate); !why.empty())
        throw HostError(cannot + " at " + rate + ": " + why + "; "
            + (others.empty() ? "no other format holds the whole render: render a shorter input" : "render to " + others));

    // Too long: the formats that hold it, or the tail that fits.
    const auto largest = format->largestFrames();
    std::vector<std::string> ways;
    if (!others.empty())
        ways.push_back("render to " + others);
    if (inputFrames <= largest) {
        char tail[96];
        const double seconds = std::floor(static_cast<double>(largest - inputFrames) / sampleRate * 100.0) / 100.0;
        std::snprintf(tail, sizeof tail, "give a tail of at most %.2f s (--tail %.2f)", seconds, seconds);
        ways.emplace_back(tail);
    }
    if (ways.empty())
        ways.emplace_back("render a shorter input");
    throw HostError(cannot + ": " + secondsText(inputFrames, sampleRate)
        + (tailFrames > 0 ? " and a tail of up to " + secondsText(tailFrames, sampleRate) : std::string()) + " at " + rate
        + " make more than " + format->name + " holds (" + sizeText((largest + 1) * 8) + ", " + secondsText(largest, sampleRate)
        + " at this rate); " + ways.front() + (ways.size() > 1 ? ", or " + ways.back() : ""));
}

AudioFileWriter::AudioFileWriter(const Destination& target, double sampleRate, Notes& notes, std::vector<FileIdentity> keep)
{
    checkOutputName(target);
    const auto* format = formatFor(target.givenName().bytes());
    checkOutput(target, sampleRate, 0, 0);
    largestFrames = format->largestFrames();
    formatName = format->name;
    pending = std::make_unique<PendingFile>(target, notes, std::move(keep));
    if (format->format == 0)
        encoder = std::make_unique<FloatWavEncoder>(*pending, sampleRate);
    else
        encoder = std::make_unique<SndfileEncoder>(*pending, *format, sampleRate);
}

AudioFileWriter::~AudioFileWriter() = default;

void AudioFileWriter::write(const float* left, const float* right, int frames)
{
    // The render was checked against this before it began (see checkOutput);
    // a writer given more fails rather than write a header that wrapped.
    if (largestFrames > 0 && written + frames > largestFrames)
        pending->fail(std::string("a ") + formatName + " file holds at most " + sizeText((largestFrames + 1) * 8));
    written += frames;
    if (frames > capacity) {
        interleaved.allocate(static_cast<std::size_t>(frames) * 2, false);
        capacity = frames;
    }
    for (int i = 0; i < frames; ++i) {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
    encoder->write(interleaved.get(), frames);
}

PendingFile& AudioFileWriter::finish()
{
    if (encoder) {
        auto closing = std::move(encoder);
        closing->close();
        pending->finish();
    }
    return *pending;
}

const std::vector<Leftover>& AudioFileWriter::leftoversToJudge() const { return pending->leftoversToJudge(); }

void AudioFileWriter::commit() { PendingFile::publishTogether({&finish()}); }

} // namespace vantide::host
