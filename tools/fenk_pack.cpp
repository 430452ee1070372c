/*
 * Implements the fenk-pack command line. The arguments are checked first, then the input is
 * prepared by the updater's image preparation, with the source kind guessed from the file. The
 * command then decides the output. info prints the prepared image's device record and checksums to
 * `out`, image writes the prepared bytes, and build refuses an image larger than the application
 * area before packing it. Files are written through WriteFileAtomically, and the return value is
 * the exit status.
 */
#include "tools/fenk_pack.h"

#include <string_view>

#include "platform/file_system.h"
#include "platform/save_error_text.h"
#include "tools/brenvoltctl_format.h"

namespace tools {

namespace {

// Holds the positional command, the input and the -o file, each empty until seen.
struct Arguments {
    std::string command;
    std::string input;
    std::string output;
};

// False, with the complaint in `error`, for a command line that does not fit.
bool ParseArguments(const std::vector<std::string>& args, Arguments& parsed, std::string& error) {
    // Options and positionals may come in any order: "-o x.bin image a.hex" and "image a.hex -o
    // x.bin" parse alike. The first positional is the command and the second is the input.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-o" || arg == "--output") {
            if (i + 1 >= args.size()) {
                error = arg + " needs a file name";
                return false;
            }
            if (!parsed.output.empty()) {
                error = "only one output file";
                return false;
            }
            parsed.output = args[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option " + arg;
            return false;
        } else if (parsed.command.empty()) {
            parsed.command = arg;
        } else if (parsed.input.empty()) {
            parsed.input = arg;
        } else {
            error = "one input file only";
            return false;
        }
    }
    if (parsed.command.empty()) {
        error = "no command given";
        return false;
    }
    if (parsed.command != "build" && parsed.command != "image" && parsed.command != "info") {
        error = "unknown command " + parsed.command;
        return false;
    }
    if (parsed.input.empty()) {
        error = parsed.command + " needs an input file";
        return false;
    }
    // Example: "info a.hex -o x" fails with "info writes no file", and "build a.hex" fails with
    // "build needs -o OUTPUT".
    const bool wantsOutput = parsed.command != "info";
    if (wantsOutput && parsed.output.empty()) {
        error = parsed.command + " needs -o OUTPUT";
        return false;
    }
    if (!wantsOutput && !parsed.output.empty()) {
        error = "info writes no file";
        return false;
    }
    return true;
}

// A full disk or a closed pipe: what was shown never arrived.
bool OutputWritten(std::ostream& out, std::ostream& err) {
    // The flush makes a failed write show up in the stream state now rather than at exit.
    out.flush();
    if (out) return true;
    err << "fenk-pack: cannot write to standard output\n";
    return false;
}

int WriteOutput(const std::string& path, const std::vector<std::uint8_t>& bytes, std::ostream& err) {
    int error = 0;
    // Returns the exit status directly: 0 when written, or 1 with the save error's text on `err`.
    if (WriteFileAtomically(path, bytes, error)) return 0;
    err << "fenk-pack: cannot write " << path << ": " << platform::SaveErrorText(error) << "\n";
    return 1;
}

}  // namespace

const char* FenkPackUsage() {
    return "Usage: fenk-pack COMMAND INPUT [-o OUTPUT]\n"
           "\n"
           "Builds, unpacks and shows update packages (.fenk) for the Brenvolt controller,\n"
           "with the same preparation and checks as the updater.\n"
           "\n"
           "INPUT of every command is an update package (.fenk), an Intel HEX file of\n"
           "the flash (.hex) or a plain image (.bin) holding the bytes from flash address\n"
           "0x08001000 on. Any other name is told by its first bytes: \"FENK\" a package,\n"
           "':' HEX, anything else a plain image. A HEX file or a plain image is\n"
           "completed as the updater does: padded with 0xFF to whole 32-bit words, its\n"
           "device record gets the image size and the correction code that makes the\n"
           "image's words add up to 0. A package is taken as it stands.\n"
           "\n"
           "Commands:\n"
           "  build INPUT -o OUTPUT.fenk\n"
           "        Make a package: the completed image, scrambled for the package.\n"
           "        Images above 27648 bytes (the application area) are refused.\n"
           "  image INPUT -o OUTPUT.bin\n"
           "        Write the plain image exactly as the updater prepares it.\n"
           "  info INPUT\n"
           "        Show the device record and the checksums of the image, one\n"
           "        \"key: value\" line each: format (package, hex or plain), device,\n"
           "        version, cpu, board, size, corr_code, length (image bytes), image_sum\n"
           "        (the sum of the image's 32-bit words, 00000000 when intact) and, for\n"
           "        packages, package_sum.\n"
           "\n"
           "Options:\n"
           "  -o, --output FILE   the file to write; it is replaced only once complete\n"
           "  -h, --help          show this text\n"
           "\n"
           "Bad input gives the updater's message for the failed check on standard error\n"
           "and leaves no output file behind.\n"
           "Exit status: 0 done, 1 bad input or the output could not be written,\n"
           "2 a command line it does not understand.\n";
}

std::string ImageInfoText(const firmware::PreparedImage& prepared) {
    const protocol::DeviceRecord info = prepared.Info();
    const std::vector<std::uint8_t>& image = prepared.image;
    std::string text;
    // Each call appends one "key: value" line, so the order of the calls is the order of the
    // output.
    const auto line = [&text](std::string_view key, const std::string& value) {
        text.append(key).append(": ").append(value).append("\n");
    };
    // The package flag is tested first, then plain, and hex is what is left.
    line("format", prepared.fromPackage ? "package" : prepared.fromPlain ? "plain" : "hex");
    // The record's texts come from the file: control characters in them must
    // not reach the terminal as they are.
    line("device", TerminalSafe(protocol::DeviceText(info)));
    line("version", protocol::VersionText(info.ver));
    line("cpu", TerminalSafe(protocol::CpuText(info)));
    line("board", std::to_string(info.hwId));
    line("size", std::to_string(info.size));
    line("corr_code", protocol::Hex8Text(info.corrCode));
    line("length", std::to_string(image.size()));
    line("image_sum", protocol::Hex8Text(protocol::WordSum(image.data(), image.size())));
    // Only a package has a sum of its own beyond the image's.
    if (prepared.fromPackage) line("package_sum", protocol::Hex8Text(prepared.packageSum));
    return text;
}

bool WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes, int& error) {
    // The bytes are viewed as characters in place, without a copy, for the text-based save call.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return platform::SaveFileAtomically(path, text, 0, error);
}

int RunFenkPack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Help is looked for before parsing, so "--help" anywhere wins, even beside arguments that
    // would not parse.
    for (const std::string& arg : args) {
        if (arg == "-h" || arg == "--help") {
            out << FenkPackUsage();
            return OutputWritten(out, err) ? 0 : 1;
        }
    }
    Arguments parsed;
    std::string complaint;
    if (!ParseArguments(args, parsed, complaint)) {
        err << "fenk-pack: " << complaint << "\nTry 'fenk-pack --help'.\n";
        return 2;
    }

    const firmware::PreparedImage prepared =
        firmware::PrepareImageFrom(parsed.input, firmware::GuessImageSource(parsed.input));
    // The preparation's message is printed as it stands, with no program prefix.
    if (!prepared.ok) {
        err << prepared.message << "\n";
        return 1;
    }

    if (parsed.command == "info") {
        out << ImageInfoText(prepared);
        return OutputWritten(out, err) ? 0 : 1;
    }
    // image writes the prepared bytes with no size check; only build checks the application area.
    if (parsed.command == "image") return WriteOutput(parsed.output, prepared.image, err);

    // The boot loader takes no more than its application area; a package that
    // could never be written is refused here rather than at the controller.
    if (prepared.image.size() > firmware::ApplicationAreaSize) {
        err << "fenk-pack: the image of " << prepared.image.size()
            << " bytes does not fit the application area of " << firmware::ApplicationAreaSize
            << " bytes\n";
        return 1;
    }
    std::vector<std::uint8_t> package;
    // A packing failure leaves no output file, since nothing has been written yet.
    if (!firmware::BuildPackage(prepared.image, package)) {
        err << "fenk-pack: the image of " << prepared.image.size() << " bytes cannot be packed\n";
        return 1;
    }
    return WriteOutput(parsed.output, package, err);
}

}  // namespace tools
