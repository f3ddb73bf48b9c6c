// A presenter laying one picture after another on a thread of its own, as fast as it can, and the
// count of pictures laid: a test moves windows meanwhile, so that some moves fall in the middle of
// a picture, and waits for pictures rather than for time.
#pragma once

#include <atomic>
#include <thread>

#include "platform/ddraw/x11_presenter.h"

namespace ddraw::testing {

class PresentingThread
{
public:
    explicit PresentingThread(X11Presenter& presenter)
        : thread_([this, &presenter] {
              while (!stop_) {
                  presenter.present();
                  ++pictures_;
              }
          })
    {
    }
    ~PresentingThread()
    {
        stop_ = true;
        thread_.join();
    }
    PresentingThread(const PresentingThread&) = delete;
    PresentingThread& operator=(const PresentingThread&) = delete;

    int pictures() const { return pictures_; }
    // Returns once a picture begun after the call has been laid.
    void wait_for_a_whole_picture() const
    {
        const int seen = pictures_;
        while (pictures_ < seen + 2)
            std::this_thread::yield();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> pictures_{0};
    std::thread thread_; // last: it starts once the counts are there
};

} // namespace ddraw::testing
