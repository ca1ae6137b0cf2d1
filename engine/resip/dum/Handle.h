// Handles to the dialog layer's objects. A handle is a value (registry and
// id); it never points at a destroyed object: once the object is gone the
// handle is stale, isValid() answers false and dereferencing it throws
// HandleException. While a member function runs through operator-> the
// object is kept alive, even if the dialog thread ends it meanwhile.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace resip
{

class HandleException : public std::runtime_error
{
public:
    explicit HandleException(const std::string& what) : std::runtime_error(what) {}
};

class Handled : public std::enable_shared_from_this<Handled>
{
public:
    typedef unsigned long Id;
    virtual ~Handled() = default;
    Id getId() const { return mId; }

private:
    friend class HandleRegistry;
    Id mId = 0;
};

// The table of live objects of one dialog manager. It outlives the manager
// as long as a handle refers to it.
class HandleRegistry
{
public:
    Handled::Id add(const std::shared_ptr<Handled>& obj)
    {
        std::lock_guard<std::mutex> g(mMutex);
        obj->mId = ++mLastId;
        mMap[obj->mId] = obj;
        return obj->mId;
    }
    void remove(Handled::Id id)
    {
        std::shared_ptr<Handled> keep; // destroyed outside the lock
        std::lock_guard<std::mutex> g(mMutex);
        auto it = mMap.find(id);
        if (it != mMap.end())
        {
            keep = it->second;
            mMap.erase(it);
        }
    }
    std::shared_ptr<Handled> find(Handled::Id id) const
    {
        std::lock_guard<std::mutex> g(mMutex);
        auto it = mMap.find(id);
        return it == mMap.end() ? std::shared_ptr<Handled>() : it->second;
    }
    void clear()
    {
        std::map<Handled::Id, std::shared_ptr<Handled>> keep;
        std::lock_guard<std::mutex> g(mMutex);
        keep.swap(mMap);
    }
    std::size_t size() const
    {
        std::lock_guard<std::mutex> g(mMutex);
        return mMap.size();
    }

private:
    mutable std::mutex mMutex;
    std::map<Handled::Id, std::shared_ptr<Handled>> mMap;
    Handled::Id mLastId = 0;
};

// What operator-> gives: keeps the object alive for the whole expression.
template <class T> class HandlePtr
{
public:
    explicit HandlePtr(std::shared_ptr<T> p) : mPtr(std::move(p)) {}
    T* operator->() const { return mPtr.get(); }

private:
    std::shared_ptr<T> mPtr;
};

template <class T> class Handle
{
public:
    Handle() = default;
    Handle(const std::shared_ptr<HandleRegistry>& registry, Handled::Id id)
        : mRegistry(registry), mId(id)
    {
    }
    template <class U>
    Handle(const Handle<U>& other,
           typename std::enable_if<std::is_convertible<U*, T*>::value>::type* = nullptr)
        : mRegistry(other.registry()), mId(other.getId())
    {
    }

    bool isValid() const { return static_cast<bool>(lock()); }
    // The object, or null when the handle is stale or of another type.
    std::shared_ptr<T> lock() const
    {
        std::shared_ptr<HandleRegistry> r = mRegistry.lock();
        if (!r || mId == 0)
            return std::shared_ptr<T>();
        return std::dynamic_pointer_cast<T>(r->find(mId));
    }
    T* get() const
    {
        std::shared_ptr<T> p = lock();
        if (!p)
            throw HandleException("stale handle");
        return p.get();
    }
    HandlePtr<T> operator->() const
    {
        std::shared_ptr<T> p = lock();
        if (!p)
            throw HandleException("stale handle");
        return HandlePtr<T>(std::move(p));
    }
    T& operator*() const { return *get(); }

    Handled::Id getId() const { return mId; }
    const std::weak_ptr<HandleRegistry>& registry() const { return mRegistry; }
    bool operator==(const Handle& o) const { return mId == o.mId; }
    bool operator!=(const Handle& o) const { return mId != o.mId; }
    bool operator<(const Handle& o) const { return mId < o.mId; }

private:
    std::weak_ptr<HandleRegistry> mRegistry;
    Handled::Id mId = 0;
};

} // namespace resip
