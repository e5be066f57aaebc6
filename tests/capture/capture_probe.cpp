// A small driver of the capture library for the Python tests: builds takes from
// a script on standard input, writes them, records with a journal, recovers.
//
//   capture_probe write <file.mid>        take from the script, WriteMidiFile
//   capture_probe save <folder>            take from the script, SaveTake; prints the path
//   capture_probe record <folder>          recorder with a journal; prints "ok" after each
//                                          line once the journal has it on the disk, then
//                                          waits to be killed
//   capture_probe recover <folder>         RecoverJournals; prints each take made
//   capture_probe export <file> <sf2>      take from the script, ExportTake in the
//                                          format of the file's extension
//
// Script lines: "start <us> <wall-seconds> <prog0> <vol0> <pan0> <prog1> <vol1> <pan1>",
// "add <us> <hex word>", "stop <us>".
#include "capture/audio_export.h"
#include "capture/journal.h"
#include "capture/midi_file.h"
#include "capture/take.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

using namespace capture;

namespace {

// Applies one script line; with journalOwner, the take is journalled in folder.
bool Apply(TakeRecorder& recorder, const std::string& line, const std::string& folder,
           std::unique_ptr<TakeJournal>* journalOwner)
{
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "start") {
        TakeTime now = 0;
        std::int64_t wall = 0;
        std::array<ChannelSetup, 2> ch{};
        in >> now >> wall >> ch[0].program >> ch[0].volume >> ch[0].pan >> ch[1].program >> ch[1].volume >> ch[1].pan;
        TakeRecorder::Listener listener;
        if (journalOwner) {
            *journalOwner = std::make_unique<TakeJournal>(folder, wall);
            TakeJournal* j = journalOwner->get();
            listener = [j](const TakeEvent& e) { j->Append(e); };
        }
        recorder.Start(now, wall, ch, listener);
    } else if (verb == "add") {
        TakeTime now = 0;
        std::uint32_t word = 0;
        in >> now >> std::hex >> word;
        recorder.Add(now, word);
    } else if (verb == "tempo") {
        TakeTime now = 0;
        int bpm = 0;
        in >> now >> bpm;
        recorder.SetTempo(now, bpm);
    } else if (verb == "stop") {
        TakeTime now = 0;
        in >> now;
        recorder.Stop(now);
    } else if (!verb.empty()) {
        std::cerr << "bad line: " << line << '\n';
        return false;
    }
    return !in.fail() || verb == "stop";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && !(argc == 4 && std::string(argv[1]) == "export")) {
        std::cerr << "usage: capture_probe write|save|record|recover <path> | export <file> <sf2>\n";
        return 2;
    }
    const std::string mode = argv[1];
    const std::string target = argv[2];
    try {
        if (mode == "recover") {
            std::vector<Error> errors;
            std::vector<std::string> skipped;
            for (const RecoveredTake& t : RecoverJournals(target, &errors, &skipped))
                std::cout << t.path << ' ' << t.messages << ' ' << t.length << '\n';
            for (const Error& e : errors)
                std::cerr << e.path << ": error " << static_cast<int>(e.code) << ", errno " << e.sysErrno << '\n';
            for (const std::string& s : skipped)
                std::cerr << "skipped " << s << '\n';
            return errors.empty() ? 0 : 1;
        }
        TakeRecorder recorder;
        std::unique_ptr<TakeJournal> journal;
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!Apply(recorder, line, target, mode == "record" ? &journal : nullptr))
                return 2;
            if (mode == "record") {
                if (journal)
                    journal->Flush();
                std::cout << "ok" << std::endl;
            }
        }
        if (mode == "record") {
            // Recording goes on until the test kills the process.
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        if (recorder.Recording()) {
            std::cerr << "take not stopped\n";
            return 2;
        }
        if (mode == "write")
            WriteMidiFile(recorder.Current(), target);
        else if (mode == "export") {
            ExportOptions options;
            options.soundFont = argv[3];
            const auto format = FormatOfPath(target);
            if (!format)
                return 2;
            ExportTake(recorder.Current(), target, *format, options);
        } else if (mode == "save")
            std::cout << SaveTake(recorder.Current(), target) << '\n';
        else
            return 2;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
