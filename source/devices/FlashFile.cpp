#include "devices/FlashFile.h"

#include <cstdio>
#include <cstring>

#include "files/PathText.h"
#include "files/SafeFile.h"

FlashFile::FlashFile(std::filesystem::path path) : file(std::move(path)) {}

void FlashFile::load(std::span<std::uint8_t> image, std::uint8_t erased)
{
    const files::FileRead read = files::readWholeFile(file, image);
    fileMode = read.mode;
    switch (read.outcome) {
    case files::FileRead::Outcome::Read:
        state = State::Loaded;
        std::printf("Reading flash file\n");
        return;
    case files::FileRead::Outcome::Missing:
        state = State::Missing;
        break;
    case files::FileRead::Outcome::Unusable:
        state = State::Unusable;
        unusableReason = read.reason;
        break;
    }
    std::printf("Reading flash file failed!!!!\n");
    std::memset(image.data(), erased, image.size());
    if (state == State::Missing)
        std::printf("No flash file %s yet: starting with an erased flash image\n",
                    files::pathText(file).c_str());
    if (state == State::Unusable)
        std::fprintf(stderr,
                     "Flash file cannot be loaded (%s): it is left as it is, the run starts "
                     "with an erased flash and its image will be saved beside it\n",
                     unusableReason.c_str());
}

bool FlashFile::save(std::span<const std::uint8_t> image)
{
    std::printf("Writing flash file\n");
    reserve.release();

    std::string problem;
    if (state == State::Unusable) {
        problem = "the file was not loaded (" + unusableReason + ") and is kept";
    } else {
        // A link is the user's own way of keeping the image elsewhere; a
        // folder the user may not write still lets a writable file be saved.
        const files::KeptWrite written =
            files::writeWholeFileOrInPlace(file, image, {.followLink = true});
        if (!written.error) {
            if (written.inPlaceForLackOfRoom)
                std::fprintf(stderr,
                             "Flash file %s written in place: no room on the disk for a new "
                             "file (%s)\n",
                             files::pathText(file).c_str(), written.inPlaceForLackOfRoom->c_str());
            state = State::Loaded; // the file holds this run's image now
            reserve.take();
            return true;
        }
        problem = *written.error;
    }

    const files::NewFile beside = files::writeNewFileBeside(file, image, fileMode);
    if (beside.path)
        std::fprintf(stderr, "Writing flash file failed: %s; this run's image is in %s\n",
                     problem.c_str(), files::pathText(*beside.path).c_str());
    else
        std::fprintf(stderr, "Writing flash file failed: %s; this run's image is lost too: %s\n",
                     problem.c_str(), beside.error.c_str());
    reserve.take();
    return false;
}
