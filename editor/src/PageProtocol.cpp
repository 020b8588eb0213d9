/*
 * Builds the texts exchanged with the page and reads what comes back from it. Numbers go out with
 * six fixed decimals, names are escaped before they enter a JSON string, and a requested path is
 * split into the parts needed to find a resource and its MIME type. The functions are independent
 * of each other's calls and keep no changing state; the tables are constant.
 */
#include "PageProtocol.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

namespace Vantide::PageProtocol {
const InitialisationValue initialisationData[5] = {
    {"vendorName", "Duvive by Quillonde"},
    {"productName", "Zovuzor EDODOZA"},
    {"productVersion", "1.0.2"},
    {"productBuildNumber", "0"},
    {"productBuildTimestamp", "1746021591"},
};

const char* const nativeFunctionNames[5] = {"setParamValue", "setSettingValue", "getPluginState", "checkForUpdate", "openProductURL"};

juce::String fixedSix(double value)
{
    char text[64];
    // 0.5 becomes "0.500000"; the size argument cuts any longer text to fit the buffer.
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

juce::String parameterChangeRecord(std::uint64_t index, double value)
{
    // Index 3 at 0.5 gives {"id":3, "value":0.500000}.
    return "{\"id\":" + juce::String(index) + ", \"value\":" + fixedSix(value) + "}";
}

juce::String escapeJson(const juce::String& text)
{
    juce::String out;
    // The 8 spare bytes cover a few escapes; with more of them the string grows as usual.
    out.preallocateBytes(text.getNumBytesAsUTF8() + 8);
    for (auto p = text.getCharPointer(); !p.isEmpty();) {
        const auto c = p.getAndAdvance();
        switch (c) {
        case '"':
            out << "\\\"";
            break;
        case '\\':
            out << "\\\\";
            break;
        case '\n':
            out << "\\n";
            break;
        case '\r':
            out << "\\r";
            break;
        case '\t':
            out << "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x2028 || c == 0x2029)
                out << "\\u" << juce::String::toHexString(static_cast<int>(c)).paddedLeft('0', 4);
            else
                out << juce::String::charToString(c);
        }
    }
    return out;
}

juce::String pluginStateText(bool isBypassed, int uiSkin, const std::vector<StateItem>& items)
{
    juce::String text;
    text << "{\"isBypassed\":" << (isBypassed ? 1 : 0) << ",\"settings\":{    \"ui_skin\":" << uiSkin << "},\"params\":[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text << ",";
        const auto& item = items[i];
        // An item without an index still takes its place in the array, so the entries keep the
        // positions of the items.
        if (!item.index.has_value())
            text << "{\"id\":null}";
        else
            text << "{    \"name\":\"" << escapeJson(item.name) << "\",    \"id\": " << juce::String(*item.index)
                 << ",    \"value\": " << fixedSix(item.value) << "}";
    }
    text << "]}";
    return text;
}

juce::String levelText(float peak1, float peak2)
{
    return "{\"peak\":[" + fixedSix(static_cast<double>(peak1)) + "," + fixedSix(static_cast<double>(peak2)) + "]}";
}

juce::String getMimeForExtension(const juce::String& extension)
{
    // Built once, on first use, under the guard of a function-local static.
    static const std::map<juce::String, juce::String> table{
        {"htm", "text/html"},
        {"html", "text/html"},
        {"txt", "text/plain"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"svg", "image/svg+xml"},
        {"ico", "image/vnd.microsoft.icon"},
        {"json", "application/json"},
        {"png", "image/png"},
        {"css", "text/css"},
        {"map", "application/json"},
        {"js", "text/javascript"},
        {"woff2", "font/woff2"},
    };
    // The keys are lower case, so "PNG" is found as "png"; an unknown extension gives an empty
    // string.
    const auto found = table.find(extension.toLowerCase());
    return found != table.end() ? found->second : juce::String();
}

ResourceRequest readResourcePath(const juce::String& path, const juce::String& rootPath)
{
    ResourceRequest request;
    // An empty root counts as not found. That case, and a path with nothing after the root, both
    // end up at index.html.
    const auto at = rootPath.isEmpty() ? -1 : path.indexOf(rootPath);
    request.relative = at < 0 ? juce::String() : path.substring(at + rootPath.length());
    if (request.relative.isEmpty())
        request.relative = "index.html";
    request.isLevel = request.relative == "level.json";
    // With the root "/ui/", the path "/ui/js/app.js" gives the relative path "js/app.js", the
    // resource name "app_js" and the extension "js". A name without a slash is kept whole.
    request.resourceName = request.relative.fromLastOccurrenceOf("/", false, false).replaceCharacter('.', '_');
    request.extension = request.relative.fromLastOccurrenceOf(".", false, false);
    return request;
}

// Void and undefined count as 0, as does text that does not start with a number; arrays, objects
// and other kinds give no value.
std::optional<int> argumentAsInt(const juce::var& argument)
{
    double number = 0;
    if (argument.isString())
        number = argument.toString().trim().getDoubleValue();
    else if (argument.isInt() || argument.isInt64() || argument.isDouble() || argument.isBool() || argument.isVoid()
        || argument.isUndefined())
        number = static_cast<double>(argument);
    else
        return std::nullopt;

    if (!std::isfinite(number))
        return std::nullopt;
    // The fraction goes first, towards zero (-2.7 gives -2), so 2147483647.9 still passes the
    // range check. That check must precede the cast, which is undefined for a value outside int.
    number = std::trunc(number);
    if (number < static_cast<double>(std::numeric_limits<int>::min()) || number > static_cast<double>(std::numeric_limits<int>::max()))
        return std::nullopt;
    return static_cast<int>(number);
}

juce::String formatTwoDecimals(double x)
{
    // The casts below need a finite value that fits a long long; anything else takes the
    // framework's own formatting.
    if (!std::isfinite(x) || std::fabs(x) > 1.0e15)
        return juce::String(x);
    // The cut works on the value as stored: a float just below a hundredth
    // (0.29f is 0.2899999916...) shows the hundredth below. Rounding the
    // product to single precision would carry it up again.
    const double whole = std::floor(x);
    // For 1.239 the whole part is 1 and the rest 23.9, cut to 23: "1.23".
    const double hundredths = std::floor((x - whole) * 100.0);
    char text[64];
    std::snprintf(text, sizeof text, "%lld.%02d", static_cast<long long>(whole), static_cast<int>(hundredths));
    return text;
}

juce::String statisticsRow(std::int32_t processedBlockCount, std::int32_t blockSizeMin, std::int32_t blockSizeMax,
    std::int32_t channelCountMin, std::int32_t channelCountMax, float inputPeak1, float inputPeak2, float outputPeak1, float outputPeak2)
{
    juce::String row;
    row << "Processed " << processedBlockCount << " buffers:\t {" << blockSizeMin << ", " << blockSizeMax << "} samples in {"
        << channelCountMin << ", " << channelCountMax << "} channels"
        << ", peaks from [" << formatTwoDecimals(inputPeak1) << ", " << formatTwoDecimals(inputPeak2) << "] to ["
        << formatTwoDecimals(outputPeak1) << ", " << formatTwoDecimals(outputPeak2) << "]";
    return row;
}
} // namespace Vantide::PageProtocol
