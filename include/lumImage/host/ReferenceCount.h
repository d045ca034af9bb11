// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <lumImage/Export.h>

namespace lum {

/// Intrusive reference count. Counts are plain, non-atomic integers: an object
/// must not gain or lose references on two threads at once. A new object, and a
/// copy of one, starts at zero; the first Reference that takes it owns it.
class LUM_API ReferenceCount {
public:
    ReferenceCount() : count_(0) {}
    /// A copy gets its own count: references are not copied with the object.
    ReferenceCount(const ReferenceCount&) : count_(0) {}
    ReferenceCount& operator=(const ReferenceCount&) { return *this; }
    virtual ~ReferenceCount();

    /// Takes a reference.
    void ref() const { ++count_; }
    /// Drops a reference and destroys the object when none is left.
    void unref() const;
    /// The current number of references.
    int refCount() const { return count_; }

private:
    mutable int count_;
};

/// A counted pointer. Taking a target increments its count inline; releasing it
/// calls unref(). Assignment takes the new target before it releases the old
/// one, so assigning a reference to itself is safe.
template <class T> class Reference {
public:
    Reference() : ptr_(nullptr) {}
    Reference(T* p) : ptr_(p) { take(ptr_); }
    Reference(const Reference& o) : ptr_(o.ptr_) { take(ptr_); }
    template <class U> Reference(const Reference<U>& o) : ptr_(o.get()) { take(ptr_); }
    ~Reference() { release(ptr_); }

    Reference& operator=(const Reference& o) { return assign(o.ptr_); }
    Reference& operator=(T* p) { return assign(p); }
    template <class U> Reference& operator=(const Reference<U>& o) { return assign(o.get()); }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    T& operator*() const { return *ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

    bool operator==(const Reference& o) const { return ptr_ == o.ptr_; }
    bool operator!=(const Reference& o) const { return ptr_ != o.ptr_; }

private:
    static void take(T* p) {
        if (p)
            p->ref();
    }
    static void release(T* p) {
        if (p)
            p->unref();
    }
    Reference& assign(T* p) {
        take(p);
        T* old = ptr_;
        ptr_ = p;
        release(old);
        return *this;
    }

    T* ptr_;
};

} // namespace lum
