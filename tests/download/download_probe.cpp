// Runs archive downloads of one address into one continue-check file, the way
// the update driver does: a failure that keeps the file starts a new job,
// up to a number of tries. On success the received bytes are written to an
// output file. Used by the tests to kill a download mid-transfer and resume
// it in another process.
//
//   download_probe URL CONTINUE_FILE OUTPUT_FILE [TRIES]
//
// With OUTPUT_FILE "-" the job hands over the completed continue-check file
// instead of its bytes, and nothing is read into memory (for measuring).
//
// Exit codes: 0 success, 1 failure reported, 2 usage, 3 frame bound reached.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "download/Download.h"
#include "platform/base/Log.h"
#include "platform/engine/Engine.h"

namespace {

struct State {
    bool done = false;
    bool success = false;
    bool keepFile = false;
    std::string error;
    std::vector<uint8_t> data;
};

void Start(const std::string& url, const std::string& path, std::shared_ptr<State> state, bool toFile) {
    if (toFile) {
        Framework::Inner::ZipDownloadArgs args(url, 1, path);
        args.CompletedFileHandler = [state](const std::string&) {
            state->done = true;
            state->success = true;
        };
        args.FailHandler = [state](const std::string& error, bool deleteFile) {
            state->done = true;
            state->error = error;
            state->keepFile = !deleteFile;
        };
        Framework::Inner::Download::Instance()->DownloadZipFile(std::move(args));
        return;
    }
    Framework::Inner::Download::Instance()->DownloadZipFile(
        url, path,
        [state](std::vector<uint8_t> data) {
            state->done = true;
            state->success = true;
            state->data = std::move(data);
        },
        [state](const std::string& error, bool deleteFile) {
            state->done = true;
            state->error = error;
            state->keepFile = !deleteFile;
        });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: download_probe URL CONTINUE_FILE OUTPUT_FILE [TRIES]\n");
        return 2;
    }
    std::string url = argv[1];
    std::string path = argv[2];
    std::string output = argv[3];
    int tries = argc > 4 ? std::atoi(argv[4]) : 1;

    Platform::Engine engine;
    engine.SetTargetFrameRate(1000);
    for (int attempt = 1; attempt <= tries; ++attempt) {
        auto state = std::make_shared<State>();
        Start(url, path, state, output == "-");
        // About ten minutes of frames at most.
        if (!engine.RunUntil([&] { return state->done; }, 600000)) return 3;
        if (state->success && output == "-") {
            std::printf("SUCCESS %s\n", path.c_str());
            return 0;
        }
        if (state->success) {
            std::ofstream out(output, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(state->data.data()),
                      static_cast<std::streamsize>(state->data.size()));
            out.close();
            std::printf("SUCCESS %zu\n", state->data.size());
            return out ? 0 : 1;
        }
        std::printf("FAIL %s\n", state->error.c_str());
        std::fflush(stdout);
        if (!state->keepFile) return 1;
    }
    return 1;
}
