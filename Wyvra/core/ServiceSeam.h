#pragma once

// The one instance of a service whose real implementation can be put in place later: a service
// that is not built yet answers with its do-nothing defaults, and tests install a recording one.
//
//   class PushService : public ServiceSeam<PushService> { public: virtual void refreshToken() {} };
//   PushService::shared().refreshToken();
//   PushService* previous = PushService::install(&recorder); // ... PushService::install(previous);
//
// Main thread only, like the services themselves.
namespace wyvra {

template <typename T>
class ServiceSeam {
public:
    virtual ~ServiceSeam() = default;

    static T& shared() { return *slot(); }

    // Puts `implementation` in place (nothing: the do-nothing one) and gives the one it replaced,
    // nothing when that was the do-nothing one. The caller keeps ownership.
    static T* install(T* implementation)
    {
        T* previous = slot();
        slot() = implementation ? implementation : &fallback();
        return previous == &fallback() ? nullptr : previous;
    }

private:
    static T& fallback()
    {
        static T instance;
        return instance;
    }
    static T*& slot()
    {
        static T* current = &fallback();
        return current;
    }
};

} // namespace wyvra
