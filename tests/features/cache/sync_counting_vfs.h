/*
 * Registers a default SQLite VFS that forwards file operations to the previous default and counts
 * the xSync calls passing through. Each opened file gets a small header in front of the real
 * file's storage and a shared method table that forwards to that real file. The counters and the
 * real VFS are static, so use one instance at a time, made before the connections it should count
 * and kept until they are closed.
 */
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace velmorix::test {

// The default file system of SQLite, counting the flushes it asks of the disk.
class SyncCountingVfs {
public:
    SyncCountingVfs() {
        s_real = sqlite3_vfs_find(nullptr);
        s_owner = std::this_thread::get_id();
        // Copying keeps the callbacks not replaced below, such as delete and access, together with
        // the data pointer they rely on.
        m_vfs = *s_real;
        m_vfs.zName = "sync-counting";
        // SQLite allocates this many bytes per file: the header, then the real VFS's own part.
        // With a 24-byte header and a real size of 120, that is 144.
        m_vfs.szOsFile = int(sizeof(File)) + s_real->szOsFile;
        m_vfs.xOpen = &open;
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~SyncCountingVfs() {
        sqlite3_vfs_unregister(&m_vfs);
        // Registering the real VFS again only makes it the default once more.
        sqlite3_vfs_register(s_real, 1);
    }
    SyncCountingVfs(const SyncCountingVfs &) = delete;
    SyncCountingVfs &operator=(const SyncCountingVfs &) = delete;

    // Nothing resets the counters, not even a new instance, so measure a step by difference: 3
    // before and 5 after means 2 flushes.
    static int syncs() { return s_syncs; }
    // Flushes of a database file itself (not its WAL) by the thread that made
    // the counter, and by any other.
    static int databaseSyncsHere() { return s_databaseSyncsHere; }
    static int databaseSyncsElsewhere() { return s_databaseSyncsElsewhere; }

private:
    // `base` must stay first: SQLite passes around a sqlite3_file pointer, and the casts need it
    // to share the header's address.
    struct File {
        sqlite3_file base;
        sqlite3_file *real;
        bool mainDatabase;
    };
    static sqlite3_file *real(sqlite3_file *file) { return reinterpret_cast<File *>(file)->real; }

    static int open(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags) {
        auto *wrapped = reinterpret_cast<File *>(file);
        // The real file starts right behind the header, in the extra room requested through
        // szOsFile.
        wrapped->real = reinterpret_cast<sqlite3_file *>(wrapped + 1);
        wrapped->mainDatabase = (flags & SQLITE_OPEN_MAIN_DB) != 0;
        const int rc = s_real->xOpen(s_real, name, wrapped->real, flags, outFlags);
        // SQLite calls xClose whenever pMethods is set, even if the open failed. Mirroring the
        // real file's state makes sure it is closed exactly when it needs to be.
        if (wrapped->real->pMethods) {
            // Connections on other threads open files too: the table is
            // filled once, before any of them uses it.
            static std::once_flag filled;
            std::call_once(filled, [&] { fill(wrapped->real->pMethods->iVersion); });
            file->pMethods = &s_methods;
        } else {
            file->pMethods = nullptr;
        }
        return rc;
    }

    static void fill(int version) {
        // SQLite decides by this version whether it may call the shared-memory methods (from 2)
        // and the fetch methods (from 3), so it must not promise more than the real table has.
        s_methods.iVersion = version;
        s_methods.xClose = [](sqlite3_file *f) {
            const int closed = real(f)->pMethods->xClose(real(f));
            f->pMethods = nullptr;
            return closed;
        };
        s_methods.xRead = [](sqlite3_file *f, void *b, int n, sqlite3_int64 o) {
            return real(f)->pMethods->xRead(real(f), b, n, o);
        };
        s_methods.xWrite = [](sqlite3_file *f, const void *b, int n, sqlite3_int64 o) {
            return real(f)->pMethods->xWrite(real(f), b, n, o);
        };
        s_methods.xTruncate = [](sqlite3_file *f, sqlite3_int64 size) {
            return real(f)->pMethods->xTruncate(real(f), size);
        };
        // Counts before forwarding, so a failed flush counts too. One WAL flush and one database
        // flush on the owner's thread give 2 in total, 1 here and 0 elsewhere.
        s_methods.xSync = [](sqlite3_file *f, int flags) {
            ++s_syncs;
            if (reinterpret_cast<File *>(f)->mainDatabase)
                ++(std::this_thread::get_id() == s_owner ? s_databaseSyncsHere
                                                         : s_databaseSyncsElsewhere);
            return real(f)->pMethods->xSync(real(f), flags);
        };
        s_methods.xFileSize = [](sqlite3_file *f, sqlite3_int64 *size) {
            return real(f)->pMethods->xFileSize(real(f), size);
        };
        s_methods.xLock = [](sqlite3_file *f, int l) {
            return real(f)->pMethods->xLock(real(f), l);
        };
        s_methods.xUnlock = [](sqlite3_file *f, int l) {
            return real(f)->pMethods->xUnlock(real(f), l);
        };
        s_methods.xCheckReservedLock = [](sqlite3_file *f, int *out) {
            return real(f)->pMethods->xCheckReservedLock(real(f), out);
        };
        s_methods.xFileControl = [](sqlite3_file *f, int op, void *arg) {
            return real(f)->pMethods->xFileControl(real(f), op, arg);
        };
        s_methods.xSectorSize = [](sqlite3_file *f) {
            return real(f)->pMethods->xSectorSize(real(f));
        };
        s_methods.xDeviceCharacteristics = [](sqlite3_file *f) {
            return real(f)->pMethods->xDeviceCharacteristics(real(f));
        };
        s_methods.xShmMap = [](sqlite3_file *f, int page, int size, int extend,
                               void volatile **out) {
            return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
        };
        s_methods.xShmLock = [](sqlite3_file *f, int offset, int n, int flags) {
            return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
        };
        s_methods.xShmBarrier = [](sqlite3_file *f) { real(f)->pMethods->xShmBarrier(real(f)); };
        s_methods.xShmUnmap = [](sqlite3_file *f, int deleteFlag) {
            return real(f)->pMethods->xShmUnmap(real(f), deleteFlag);
        };
        // The pointer handed out belongs to the real file's memory map, so xUnfetch has to return
        // it to that same file.
        s_methods.xFetch = [](sqlite3_file *f, sqlite3_int64 o, int n, void **out) {
            return real(f)->pMethods->xFetch(real(f), o, n, out);
        };
        s_methods.xUnfetch = [](sqlite3_file *f, sqlite3_int64 o, void *p) {
            return real(f)->pMethods->xUnfetch(real(f), o, p);
        };
    }

    // SQLite keeps this address while the VFS is registered, which is why the class cannot be
    // copied.
    sqlite3_vfs m_vfs{};
    static inline sqlite3_vfs *s_real = nullptr;
    static inline sqlite3_io_methods s_methods{};
    static inline std::atomic<int> s_syncs{0};
    static inline std::atomic<int> s_databaseSyncsHere{0};
    static inline std::atomic<int> s_databaseSyncsElsewhere{0};
    // Not atomic, unlike the counters: it is written only in the constructor, which must finish
    // before other threads flush.
    static inline std::thread::id s_owner;
};

} // namespace velmorix::test
