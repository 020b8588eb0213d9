#include "host/AudioFiles.h"

#include "host/PluginHost.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vantide::host {

namespace {

struct CloseSndfile {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, CloseSndfile>;

class FileSource final : public SignalSource {
public:
    FileSource(SndfilePtr f, const SF_INFO& info, std::string path)
        : handle(std::move(f)), rate(info.samplerate), frames(info.frames), channels(info.channels),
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
            got = sf_readf_float(handle.get(), buffer.data(), count);
            if (got < std::min<sf_count_t>(count, frames - position))
                throw HostError("cannot read " + name + ": " + sf_strerror(handle.get()));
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
    SndfilePtr handle;
    double rate;
    std::int64_t frames;
    int channels;
    std::string name;
    std::int64_t position = 0;
    std::vector<float> buffer;
};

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
        throw HostError(path + " has " + std::to_string(info.channels)
                        + " channels; the plug-in takes mono or stereo");
    if (!isSupportedRate(info.samplerate))
        throw HostError(path + " is at " + std::to_string(info.samplerate)
                        + " Hz, a rate the plug-in does not support (" + supportedRatesText() + " Hz)");
    return std::make_unique<FileSource>(std::move(handle), info, path);
}

bool isWritableAudioFile(const juce::File& target) { return formatFor(target) != 0; }

struct AudioFileWriter::File {
    SndfilePtr handle;
};

AudioFileWriter::AudioFileWriter(const juce::File& target_, double sampleRate) : target(target_)
{
    const int format = formatFor(target);
    if (format == 0)
        throw HostError("cannot write " + target.getFileName().toStdString()
                        + ": use a .wav, .aiff, .flac or .ogg name");
    const auto folder = target.getParentDirectory();
    if (!folder.isDirectory() && !folder.createDirectory())
        throw HostError("cannot create the folder " + folder.getFullPathName().toStdString());
    temporary = folder.getNonexistentChildFile("." + target.getFileName() + ".part", "", false);

    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = 2;
    info.format = format;
    file = std::make_unique<File>();
    file->handle.reset(sf_open(temporary.getFullPathName().toRawUTF8(), SFM_WRITE, &info));
    if (!file->handle) {
        temporary.deleteFile();
        throw HostError("cannot write " + target.getFullPathName().toStdString() + ": " + sf_strerror(nullptr));
    }
    // Integer formats clip instead of wrapping around.
    sf_command(file->handle.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

AudioFileWriter::~AudioFileWriter()
{
    if (file) {
        file.reset();
        temporary.deleteFile();
    }
}

void AudioFileWriter::write(const float* left, const float* right, int frames)
{
    if (frames > capacity) {
        interleaved.allocate(static_cast<std::size_t>(frames) * 2, false);
        capacity = frames;
    }
    for (int i = 0; i < frames; ++i) {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
    if (sf_writef_float(file->handle.get(), interleaved.get(), frames) != frames)
        throw HostError("cannot write " + target.getFullPathName().toStdString() + ": "
                        + sf_strerror(file->handle.get()));
}

void AudioFileWriter::commit()
{
    const int status = sf_close(file->handle.release());
    if (status != 0 || !temporary.moveFileTo(target)) {
        file.reset();
        temporary.deleteFile();
        throw HostError("cannot write " + target.getFullPathName().toStdString());
    }
    file.reset();
}

} // namespace vantide::host
