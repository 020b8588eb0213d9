// vantide_resgen: turns files into the plug-in's embedded resource table.
//
//   vantide_resgen --list <file> --header <BinaryData.h> --source <BinaryData.cpp>
//
// The list names one file per line (empty lines are skipped), in table order.
// Each file is embedded under its file name with every "." replaced by "_";
// the folder plays no part. The build fails with a message when a file cannot
// be read, when a name is not a C++ identifier, or when two names are equal or
// share a hash. The outputs are rewritten only when their text changes.
#include "ResourceNameHash.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
struct Resource {
    fs::path path;
    std::string originalFilename;
    std::string name;
    std::int32_t hash = 0;
    std::string bytes;
};

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bool isIdentifier(const std::string& s)
{
    static const std::set<std::string> keywords{"alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break",
        "case", "catch", "char", "char16_t", "char32_t", "class", "compl", "const", "constexpr", "const_cast", "continue", "decltype",
        "default", "delete", "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
        "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq", "nullptr", "operator",
        "or", "or_eq", "private", "protected", "public", "register", "reinterpret_cast", "return", "short", "signed", "sizeof", "static",
        "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid",
        "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq"};
    // The table's own names, and names the compiler reserves.
    static const std::set<std::string> taken{"namedResourceList", "namedResourceListSize", "originalFilenames", "getNamedResource",
        "getNamedResourceOriginalFilename", "detail"};

    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0])))
        return false;
    for (const char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    if (s.find("__") != std::string::npos || (s.size() > 1 && s[0] == '_' && std::isupper(static_cast<unsigned char>(s[1]))))
        return false;
    return keywords.count(s) == 0 && taken.count(s) == 0;
}

std::string readFile(const fs::path& path)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        throw Failure("cannot embed '" + path.string() + "': it is not a readable file");

    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw Failure("cannot read '" + path.string() + "'");
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        throw Failure("'" + path.string() + "' is too large to embed (more than 2 GiB)");
    return bytes;
}

std::vector<Resource> readResources(const fs::path& listFile)
{
    std::ifstream list(listFile);
    if (!list)
        throw Failure("cannot read the resource list '" + listFile.string() + "'");

    std::vector<Resource> resources;
    std::map<std::string, fs::path> byName;
    std::map<std::int32_t, std::string> byHash;

    for (std::string line; std::getline(list, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;

        Resource r;
        r.path = line;
        r.originalFilename = r.path.filename().string();
        r.name = Vantide::resourceNameOf(r.originalFilename);
        r.hash = Vantide::resourceNameHash(r.name);

        if (!isIdentifier(r.name))
            throw Failure("'" + r.path.string() + "' would be embedded as '" + r.name
                + "', which cannot be a C++ name; rename the file (letters, digits, '_' and '.')");
        if (const auto seen = byName.find(r.name); seen != byName.end())
            throw Failure("'" + r.path.string() + "' and '" + seen->second.string() + "' would both be embedded as '" + r.name + "'");
        if (const auto seen = byHash.find(r.hash); seen != byHash.end())
            throw Failure("the names '" + r.name + "' and '" + seen->second + "' share the hash " + std::to_string(r.hash)
                + "; rename one of the files");

        byName.emplace(r.name, r.path);
        byHash.emplace(r.hash, r.name);
        r.bytes = readFile(r.path);
        resources.push_back(std::move(r));
    }
    return resources;
}

// A C++ string literal of the bytes: printable characters as they are, every
// other byte (and the characters that could start an escape or a trigraph) as
// a three-digit octal escape, which never swallows the character after it.
void writeLiteral(std::ostream& out, const std::string& bytes)
{
    constexpr std::size_t lineWidth = 160;
    std::string line;
    out << "\"";
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f && c != '\\' && c != '"' && c != '?') {
            line += c;
        } else {
            char escape[5];
            std::snprintf(escape, sizeof(escape), "\\%03o", u);
            line += escape;
        }
        if (line.size() >= lineWidth) {
            out << line << "\"\n\"";
            line.clear();
        }
    }
    out << line << "\"";
}

std::string quoted(const std::string& text)
{
    std::ostringstream out;
    writeLiteral(out, text);
    return out.str();
}

std::string headerText(const std::vector<Resource>& resources)
{
    std::ostringstream h;
    h << "// The resources embedded in the plug-in. Generated by vantide_resgen; do not edit.\n"
         "#pragma once\n\n"
         "namespace BinaryData\n{\n";
    for (const auto& r : resources)
        h << "extern const char* const " << r.name << "; // " << r.bytes.size() << " bytes, " << r.originalFilename << "\n";
    h << "\n"
         "inline constexpr int namedResourceListSize = "
      << resources.size()
      << ";\n\n"
         "/** The generated names of the resources, in table order (then a null entry). */\n"
         "extern const char* const namedResourceList[];\n\n"
         "/** The original file names, in the same order (then a null entry). */\n"
         "extern const char* const originalFilenames[];\n\n"
         "/** The resource with that generated name: its bytes, with numBytes set to\n"
         "    their count; or nullptr with numBytes set to 0. */\n"
         "const char* getNamedResource (const char* resourceNameUTF8, int& numBytes);\n\n"
         "/** The original file name of the resource with that generated name, or nullptr. */\n"
         "const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8);\n"
         "}\n";
    return h.str();
}

std::string sourceText(const std::vector<Resource>& resources)
{
    std::ostringstream s;
    s << "// The bytes of the embedded resources. Generated by vantide_resgen; do not edit.\n"
         "#include \"BinaryData.h\"\n"
         "#include \"ResourceTable.h\"\n\n"
         "// The bytes live in BinaryData::detail, a name no resource can take.\n"
         "namespace BinaryData::detail\n{\nnamespace\n{\n";
    for (std::size_t i = 0; i < resources.size(); ++i) {
        s << "// " << resources[i].originalFilename << "\n"
          << "alignas (16) const char bytes" << i << "[] =\n";
        writeLiteral(s, resources[i].bytes);
        s << ";\n\n";
    }
    s << "}\n}\n\nnamespace BinaryData\n{\n";
    for (std::size_t i = 0; i < resources.size(); ++i)
        s << "const char* const " << resources[i].name << " = detail::bytes" << i << ";\n";
    s << "\nconst char* const namedResourceList[] = {\n";
    for (const auto& r : resources)
        s << "    " << quoted(r.name) << ",\n";
    s << "    nullptr\n};\n\nconst char* const originalFilenames[] = {\n";
    for (const auto& r : resources)
        s << "    " << quoted(r.originalFilename) << ",\n";
    s << "    nullptr\n};\n\nnamespace detail\n{\nconst Resource resources[] = {\n";
    for (std::size_t i = 0; i < resources.size(); ++i)
        s << "    { " << quoted(resources[i].name) << ", " << quoted(resources[i].originalFilename) << ", bytes" << i << ", "
          << resources[i].bytes.size() << ", " << resources[i].hash << " },\n";
    s << "    { nullptr, nullptr, nullptr, 0, 0 }\n};\n}\n}\n";
    return s.str();
}

void writeIfChanged(const fs::path& path, const std::string& text)
{
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (old == text)
                return;
        }
    }
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    const auto temporary = fs::path(path.string() + ".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out)
            throw Failure("cannot write '" + temporary.string() + "'");
    }
    fs::rename(temporary, path);
}
} // namespace

int main(int argc, char** argv)
{
    fs::path list, header, source;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 < argc && arg == "--list")
            list = argv[++i];
        else if (i + 1 < argc && arg == "--header")
            header = argv[++i];
        else if (i + 1 < argc && arg == "--source")
            source = argv[++i];
        else {
            std::cerr << "usage: vantide_resgen --list <file> --header <BinaryData.h> --source <BinaryData.cpp>\n";
            return 2;
        }
    }
    if (list.empty() || header.empty() || source.empty()) {
        std::cerr << "usage: vantide_resgen --list <file> --header <BinaryData.h> --source <BinaryData.cpp>\n";
        return 2;
    }

    try {
        const auto resources = readResources(list);
        writeIfChanged(header, headerText(resources));
        writeIfChanged(source, sourceText(resources));
    } catch (const std::exception& e) {
        std::cerr << "vantide_resgen: error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
