/*
 * Builds the JSON text of one usage event by hand. The parameter object gets its shared properties
 * from AddCommonStatProperties, and StatisticsBody then wraps it together with the device id.
 * StatisticsBody does not add the shared properties itself, so a caller that wants them adds them
 * first. Names and values both pass through JsonQuoted on the way out, and nothing is kept between
 * calls.
 */
#include "Statistics.h"

#include "Zorv/Product.h"

#include <cstdio>

namespace Zorv::detail {
namespace {
void appendUnicodeEscape(std::string& out, unsigned value)
{
    // The mask limits the value to four hex digits, so six characters and the terminator fit in
    // the eight bytes.
    char text[8];
    std::snprintf(text, sizeof(text), "\\u%04x", value & 0xffffu);
    out += text;
}
} // namespace

std::string JsonQuoted(const juce::String& text)
{
    std::string out;
    out.reserve(static_cast<std::size_t>(text.length()) + 2);
    out += '"';
    for (auto p = text.getCharPointer(); !p.isEmpty();) {
        const auto c = static_cast<unsigned>(p.getAndAdvance());
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c >= 32 && c < 127) {
                out += static_cast<char>(c);
            } else if (c > 0xffff) {
                const unsigned v = c - 0x10000;
                appendUnicodeEscape(out, 0xd800 + (v >> 10));
                appendUnicodeEscape(out, 0xdc00 + (v & 0x3ff));
            } else {
                appendUnicodeEscape(out, c);
            }
            break;
        }
    }
    out += '"';
    return out;
}

void AddCommonStatProperties(juce::DynamicObject& parameters, const std::string& hostDescription, const std::string& osName,
    const std::string& architecture)
{
    // setProperty replaces a value already held under the same name, so these win over the
    // caller's.
    parameters.setProperty("engagement_time_msec", "1");
    parameters.setProperty("zorv_product_name", Product::name);
    parameters.setProperty("zorv_product_version", Product::fullVersion);
    parameters.setProperty("zorv_host_name", juce::String(hostDescription));
    parameters.setProperty("zorv_os_name", juce::String(osName));
    parameters.setProperty("zorv_os_arch", juce::String(architecture));
    parameters.setProperty("zorv_user_type", "user");
}

std::string OneLineJson(juce::DynamicObject& parameters)
{
    const auto& properties = parameters.getProperties();
    std::string out = "{";
    for (int i = 0; i < properties.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += JsonQuoted(properties.getName(i).toString());
        out += ": ";
        // Numbers are quoted too: 5 is written as "5".
        out += JsonQuoted(properties.getValueAt(i).toString());
    }
    out += "}";
    return out;
}

std::string StatisticsBody(const std::string& deviceId, juce::DynamicObject& parameters)
{
    return "{\"client_id\":" + JsonQuoted(juce::String::fromUTF8(deviceId.data(), static_cast<int>(deviceId.size())))
        + ",\"non_personalized_ads\":\"false\",\"events\":[{\"name\":\"zorv_vst_event\",\"params\": " + OneLineJson(parameters) + "}]}";
}

} // namespace Zorv::detail
