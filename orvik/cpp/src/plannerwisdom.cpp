/*
 * Imports single-precision FFTW wisdom on the first call only; later calls ignore their argument
 * and return that first result, even a failed one.
 */
#include "plannerwisdom.h"

#include "fftfilt.h"

#include <fftw3.h>

#include <mutex>

namespace vozedi {

bool importplannerwisdom(const char* wisdom) noexcept
{
    static const bool imported = [wisdom] {
        if (wisdom == nullptr || *wisdom == '\0')
            return false;
        fftwf_make_planner_thread_safe();
        const std::lock_guard<std::mutex> guard(fftwplannerlock());
        return fftwf_import_wisdom_from_string(wisdom) != 0;
    }();
    return imported;
}

} // namespace vozedi
