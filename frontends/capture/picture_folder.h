#pragma once
// frontends/capture/picture_folder.h: the capture's folder of numbered PNG pictures, written on the
// encoding threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "frontends/capture/video_picture.h"

// A folder of numbered PNG pictures ("000001.png", ...), each drawn and encoded whole on one of
// as many threads as there are cores: the pictures need nothing from each other.
class PictureFolder {
public:
    // Draws a picture's 0xFFRRGGBB dots, width x height, on the threads, several at once.
    using Painter = std::function<void(const VideoPicture&, std::uint32_t* dots)>;

    PictureFolder();
    ~PictureFolder();
    PictureFolder(const PictureFolder&) = delete;
    PictureFolder& operator=(const PictureFolder&) = delete;

    // `folder` ends in "/".
    void open(const std::string& folder, int width, int height, Painter painter);
    // Queues picture `number`; waits only while the threads are far behind. False once a
    // picture could not be written.
    bool write(const VideoPicture& picture, std::int64_t number);
    // Writes every queued picture.
    bool finish();
    // Stops at the pictures being written, leaving the rest of the queue.
    void abandon();

    // The first picture that could not be written and why; empty while none.
    std::string failed_path() const;
    std::string error() const;
    std::uint64_t bytes_written() const;

private:
    struct State;
    std::unique_ptr<State> state;
};
