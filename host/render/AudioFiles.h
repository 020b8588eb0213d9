// Audio files for the renderer, through libsndfile: WAV, AIFF, FLAC and Ogg
// Vorbis in; WAV (32-bit float, written here) and AIFF (both up to 4 GB),
// FLAC (24-bit, at rates up to 65535 Hz and multiples of 10 Hz up to
// 655350 Hz) and Ogg Vorbis (up to 200 kHz) out, by the output's extension.
// A written file appears under its name only when it is complete.
#pragma once

#include "host/files/Destination.h"
#include "host/files/Notes.h"
#include "host/files/ReadFiles.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantide::host {

class PendingFile;
class AudioEncoder;

// A stereo signal read block by block.
class SignalSource {
public:
    virtual ~SignalSource() = default;
    virtual double sampleRate() const = 0;
    virtual std::int64_t length() const = 0; // frames
    // Frames the first read gives before time 0 (a rate converter's lead).
    virtual std::int64_t lead() const { return 0; }
    // Reads the next `frames` frames into two channels; past the end, zeros.
    virtual void read(float* left, float* right, int frames) = 0;
};

// A WAV, AIFF, FLAC or Ogg file at any rate, mono (given to both channels)
// or stereo, read from `file` as opened (see openToRead), or from the file
// `given` names. Throws HostError, saying why, when it cannot be opened
// (missing, a folder, a named pipe, a device or a socket, unreadable, not
// audio or a damaged header), and when it holds less than its header says:
// at once where the header tells (WAV, AIFF, an Ogg stream without its end),
// otherwise from the read that comes up short; and at once when it holds a
// sample that is not finite, naming its time.
std::unique_ptr<SignalSource> openAudioFile(OpenedFile file);
std::unique_ptr<SignalSource> openAudioFile(const std::string& given);

// Writes a stereo file into a temporary file beside `target` (see
// PendingFile, which leaves the files in `keep` alone and notes in `notes`
// what it could not tidy), creating the
// target's missing folders. `commit` gives it the
// target's name; `finish` completes it for publishing together with other
// files. A writer destroyed uncommitted removes the file and the folders it
// made. Every failure, a rate the format cannot hold, more frames than it
// holds and a full disk among them, throws HostError.
class AudioFileWriter {
public:
    AudioFileWriter(const Destination& target, double sampleRate, Notes& notes, std::vector<FileIdentity> keep = {});
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    void write(const float* left, const float* right, int frames);
    PendingFile& finish();
    void commit();
    // The file being written.
    const PendingFile& file() const { return *pending; }
    // See PendingFile::leftoversToJudge.
    const std::vector<Leftover>& leftoversToJudge() const;

private:
    std::unique_ptr<PendingFile> pending;
    std::unique_ptr<AudioEncoder> encoder;
    juce::HeapBlock<float> interleaved;
    int capacity = 0;
    std::int64_t written = 0;       // frames
    std::int64_t largestFrames = 0; // the format's, 0 for none
    const char* formatName = "";
};

// `frames` at `rate` as messages give a time ("0.25 s").
std::string secondsText(std::int64_t frames, double rate);

// Throws HostError when `target`'s format cannot hold a file at `sampleRate`
// of `inputFrames` and a tail of at most `tailFrames` (a rate FLAC or Ogg
// Vorbis does not take; more than the 4 GB of a WAV or AIFF file), naming
// the formats that can, or the tail that fits.
void checkOutput(const Destination& target, double sampleRate, std::int64_t inputFrames, std::int64_t tailFrames);

// Throws HostError when the writer knows no format by the extension of
// `target`'s name (.wav, .aif, .aiff, .flac, .ogg, in any case).
void checkOutputName(const Destination& target);

// How the writer stores samples for the extension of the file `name`.
enum class SampleCoding { floatingPoint, integer, lossy };
SampleCoding sampleCodingFor(const Name& name);

} // namespace vantide::host
