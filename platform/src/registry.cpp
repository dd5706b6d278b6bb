#include "platform/registry.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fsutil.h"
#include "platform/paths.h"
#include "platform/window_services.h"
#include "regstore.h"

namespace
{

constexpr std::size_t kReadBuffer = 255; // a value of 254 bytes plus its NUL fits
constexpr const char* kSealPrefix = "secretbox1:";

struct RootName {
    const char* name;
    HKEY root;
};

constexpr RootName kRootNames[] = {
    {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKEY_USERS", HKEY_USERS},
    {"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA},
    {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    {"HKEY_DYN_DATA", HKEY_DYN_DATA},
};

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string strip_slashes(std::string s)
{
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

std::string config_home()
{
    std::string home = env("XDG_CONFIG_HOME");
    if (!home.empty() && home.front() == '/')
        return strip_slashes(home);
    return strip_slashes(fsutil::home_folder()) + "/.config";
}

// The folders of the machine-wide store, in the order they are looked in: each absolute folder of
// XDG_CONFIG_DIRS (relative ones mean nothing), or /etc/xdg when it names none.
std::vector<std::string> config_machine_dirs()
{
    std::vector<std::string> dirs;
    const std::string list = env("XDG_CONFIG_DIRS");
    std::size_t pos = 0;
    while (pos <= list.size()) {
        std::size_t end = list.find(':', pos);
        if (end == std::string::npos)
            end = list.size();
        std::string d = list.substr(pos, end - pos);
        if (!d.empty() && d.front() == '/')
            dirs.push_back(strip_slashes(d));
        pos = end + 1;
    }
    if (dirs.empty())
        dirs.emplace_back("/etc/xdg");
    return dirs;
}

const char* root_name(HKEY root)
{
    for (const auto& r : kRootNames)
        if (r.root == root)
            return r.name;
    return nullptr;
}

// Where one key lives: its values file and the folder of its sub-keys. The machine-wide keys are the
// administrator's: the programs only read them.
struct KeyPlace {
    std::string file;
    std::string folder;
    bool writable = true;
};

void place_in(const std::string& store, const std::string& below, KeyPlace& place)
{
    if (below.empty()) {
        place.folder = store;
        place.file = store + "/@.conf"; // "@" never appears in an encoded key name
    } else {
        place.folder = store + below;
        place.file = place.folder + ".conf";
    }
}

bool key_place(HKEY root, const std::string& subKey, KeyPlace& place)
{
    const char* name = root_name(root);
    if (!name)
        return false;
    std::string below;
    if (!subKey.empty()) {
        std::size_t pos = 0;
        for (;;) {
            std::size_t end = subKey.find('\\', pos);
            std::string part = subKey.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            if (part.empty() || part.size() > 255)
                return false;
            below += "/" + regstore::encode_component(part);
            if (end == std::string::npos)
                break;
            pos = end + 1;
        }
    }
    if (root == HKEY_CURRENT_USER) {
        place_in(config_home(), below, place);
    } else if (root == HKEY_LOCAL_MACHINE) {
        place.writable = false;
        // The first folder that holds the key's file is the one read, as the base-directory rules say.
        const std::vector<std::string> dirs = config_machine_dirs();
        place_in(dirs.front(), below, place);
        for (const std::string& dir : dirs) {
            KeyPlace here;
            place_in(dir, below, here);
            struct stat st {
            };
            if (::stat(here.file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                place.file = here.file;
                place.folder = here.folder;
                break;
            }
        }
    } else {
        place_in(config_home() + "/tessarindle-registry/" + name, below, place);
    }
    return true;
}

bool key_exists(const std::string& subKey, const KeyPlace& place)
{
    if (subKey.empty())
        return true;
    struct stat st {
    };
    if (::stat(place.file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return true;
    return ::stat(place.folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_protected_name(const std::string& valueName)
{
    // The proxy security prefix and the translation relay's two access values.
    static const char* const kNames[] = {"PROXYUSERID", "CNMTA1", "CNMTA2"};
    for (const char* name : kNames) {
        const std::size_t n = std::char_traits<char>::length(name);
        if (valueName.size() != n)
            continue;
        bool same = true;
        for (std::size_t i = 0; i < n && same; ++i) {
            char c = valueName[i];
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            same = c == name[i];
        }
        if (same)
            return true;
    }
    return false;
}

bool sodium_ready()
{
    static const bool ready = ::sodium_init() >= 0;
    return ready;
}

std::string secret_key_path()
{
    return config_home() + "/Quorvane/tessarindle.key";
}

bool load_secret_key(unsigned char key[crypto_secretbox_KEYBYTES])
{
    int fd = ::open(secret_key_path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {
    };
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == crypto_secretbox_KEYBYTES &&
              st.st_uid == ::geteuid();
    if (ok) {
        ssize_t n = ::read(fd, key, crypto_secretbox_KEYBYTES);
        ok = n == static_cast<ssize_t>(crypto_secretbox_KEYBYTES);
        if (ok && (st.st_mode & 077) != 0)
            ::fchmod(fd, 0600);
    }
    ::close(fd);
    return ok;
}

// The user's key, made on first use: written whole under a temporary name, then linked into place, so
// two programs starting together agree on one key.
bool secret_key(unsigned char key[crypto_secretbox_KEYBYTES], bool create)
{
    if (load_secret_key(key))
        return true;
    if (!create)
        return false;
    std::string path = secret_key_path();
    if (!fsutil::make_folders_native(fsutil::parent_of(path), 0700))
        return false;
    unsigned char fresh[crypto_secretbox_KEYBYTES];
    ::crypto_secretbox_keygen(fresh);
    std::string tmp = path + ".XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fsutil::write_all(fd, reinterpret_cast<const char*>(fresh), sizeof fresh) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ::sodium_memzero(fresh, sizeof fresh);
    if (ok && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST)
        ok = false;
    ::unlink(tmp.c_str());
    return ok && load_secret_key(key);
}

bool seal(const std::string& plain, std::string& sealed)
{
    if (!sodium_ready())
        return false;
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!secret_key(key, true))
        return false;
    std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    ::randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    ::crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                            reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce, key);
    ::sodium_memzero(key, sizeof key);
    std::string b64(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    ::sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(box.data()),
                        box.size(), sodium_base64_VARIANT_ORIGINAL);
    b64.resize(b64.find('\0'));
    sealed = kSealPrefix + b64;
    return true;
}

bool unseal(const std::string& sealed, std::string& plain)
{
    if (!sodium_ready())
        return false;
    std::string b64 = sealed.substr(std::char_traits<char>::length(kSealPrefix));
    std::string box(b64.size(), '\0');
    std::size_t len = 0;
    if (::sodium_base642bin(reinterpret_cast<unsigned char*>(box.data()), box.size(), b64.data(), b64.size(),
                            nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    if (len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return false;
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!secret_key(key, false))
        return false;
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.data());
    std::size_t clen = len - crypto_secretbox_NONCEBYTES;
    std::string out(clen - crypto_secretbox_MACBYTES, '\0');
    bool ok = ::crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()),
                                           nonce + crypto_secretbox_NONCEBYTES, clen, nonce, key) == 0;
    ::sodium_memzero(key, sizeof key);
    if (ok)
        plain = std::move(out);
    return ok;
}

bool has_prefix(const std::string& s, const char* prefix)
{
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Holds an exclusive lock on a folder for one read-modify-write of a key file.
class FolderLock
{
  public:
    explicit FolderLock(const std::string& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FolderLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    int fd_;
};

} // namespace

HKEY hkey_from_name(const std::string& rootName)
{
    for (const auto& r : kRootNames)
        if (rootName == r.name)
            return r.root;
    return 0;
}

bool split_key_path(const std::string& keyPath, HKEY& root, std::string& subKey)
{
    if (keyPath.compare(0, 5, "HKEY_") != 0 || keyPath.back() == '\\') {
        message_box("Incorrect Format:\n\n" + keyPath, program_name(), MsgButtons::OK);
        return false;
    }
    std::size_t slash = keyPath.find('\\');
    if (slash == std::string::npos) {
        root = hkey_from_name(keyPath);
        subKey.clear();
    } else {
        root = hkey_from_name(keyPath.substr(0, slash));
        subKey = keyPath.substr(slash + 1);
    }
    return true;
}

std::string reg_get_value(const std::string& keyPath, const std::string& valueName, const std::string& def)
{
    HKEY root = 0;
    std::string subKey;
    if (!split_key_path(keyPath, root, subKey) || root == 0)
        return def;
    KeyPlace place;
    if (!key_place(root, subKey, place) || !key_exists(subKey, place))
        return def;
    struct stat st {
    };
    if (::stat(place.file.c_str(), &st) != 0)
        return def; // a key with sub-keys only has no values
    auto text = fsutil::read_native(place.file, 16u << 20);
    if (!text)
        return def;
    for (const auto& [name, stored] : regstore::parse(*text)) {
        if (name != valueName)
            continue;
        std::string value = stored;
        if (is_protected_name(valueName) && has_prefix(stored, kSealPrefix) && !unseal(stored, value))
            return def;
        if (value.size() >= kReadBuffer)
            return def;
        std::size_t b = value.find_first_not_of(' ');
        return b == std::string::npos ? std::string() : value.substr(b);
    }
    return def;
}

void reg_create_key(const std::string& keyPath)
{
    HKEY root = 0;
    std::string subKey;
    if (!split_key_path(keyPath, root, subKey) || root == 0)
        return;
    KeyPlace place;
    if (!key_place(root, subKey, place) || !place.writable)
        return;
    if (subKey.empty()) {
        fsutil::make_folders_native(place.folder, 0700);
        return;
    }
    if (!fsutil::make_folders_native(fsutil::parent_of(place.file), 0700))
        return;
    int fd = ::open(place.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return; // there already, or not creatable: both silent
    std::string header = regstore::format({}, keyPath);
    bool written = fsutil::write_all(fd, header.data(), header.size());
    struct stat made {
    };
    const bool known = ::fstat(fd, &made) == 0;
    written = ::close(fd) == 0 && written;
    // A key file cut short (a full disk) is taken back while it is still the one made here just now.
    struct stat now {
    };
    if (!written && known && ::lstat(place.file.c_str(), &now) == 0 && now.st_ino == made.st_ino &&
        now.st_dev == made.st_dev)
        ::unlink(place.file.c_str());
}

namespace
{

// Two stored texts that every reading gives alike: the same bytes, or the same text behind their leading
// blanks, within the reading limit.
bool read_alike(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    if (a.size() >= kReadBuffer || b.size() >= kReadBuffer)
        return false;
    const std::size_t ia = a.find_first_not_of(' '), ib = b.find_first_not_of(' ');
    return (ia == std::string::npos ? std::string() : a.substr(ia)) ==
           (ib == std::string::npos ? std::string() : b.substr(ib));
}

// True when `stored`, as the file holds it, already gives `text` in the form it is to be kept in.
bool holds_already(const std::string& valueName, const std::string& stored, const std::string& text)
{
    if (!is_protected_name(valueName))
        return read_alike(stored, text);
    std::string plain;
    return has_prefix(stored, kSealPrefix) && unseal(stored, plain) && read_alike(plain, text);
}

} // namespace

void reg_set_value(const std::string& keyPath, const std::string& valueName, const std::string& text)
{
    HKEY root = 0;
    std::string subKey;
    if (!split_key_path(keyPath, root, subKey) || root == 0)
        return;
    KeyPlace place;
    if (!key_place(root, subKey, place) || !place.writable || !key_exists(subKey, place))
        return;
    std::string folder = fsutil::parent_of(place.file);
    if (subKey.empty() && !fsutil::make_folders_native(folder, 0700))
        return;
    FolderLock lock(folder);
    std::string current;
    struct stat st {
    };
    const bool existing = ::lstat(place.file.c_str(), &st) == 0;
    if (existing) {
        // A file that cannot be read whole is never replaced by what could be made of a part of it.
        auto text = fsutil::read_native(place.file, 16u << 20);
        if (!text)
            return;
        current = std::move(*text);
    }
    std::vector<regstore::Line> lines = regstore::lines(current);
    // The last line that names a value is the one read; an earlier one names nothing.
    std::vector<bool> read(lines.size(), false);
    std::set<std::string> named;
    std::size_t target = lines.size();
    for (std::size_t i = lines.size(); i-- > 0;) {
        read[i] = lines[i].names && named.insert(lines[i].name).second;
        if (read[i] && lines[i].name == valueName)
            target = i;
    }
    // A value that stands as it is to be kept leaves the file as it is, byte for byte.
    if (target < lines.size() && holds_already(valueName, lines[target].value, text))
        return;
    std::string stored = text;
    if (is_protected_name(valueName) && !seal(text, stored))
        return; // never kept in the clear

    // Every other line stays as it stands, but for a protected value kept in the clear, which is
    // sealed, and a line that a later one of the same name overrides.
    std::string out = existing ? std::string() : regstore::format({}, keyPath);
    std::string lineEnd = "\n";
    for (const auto& l : lines)
        if (!l.ending.empty()) {
            lineEnd = l.ending;
            break;
        }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const regstore::Line& l = lines[i];
        if (!l.names) {
            out += l.body + l.ending;
        } else if (!read[i]) {
            continue;
        } else if (i == target) {
            out += regstore::value_line(valueName, stored) + l.ending;
        } else if (is_protected_name(l.name) && !has_prefix(l.value, kSealPrefix)) {
            // A value kept in the clear by hand or by an earlier version is never written back so.
            std::string sealed;
            if (!seal(l.value, sealed))
                return;
            out += regstore::value_line(l.name, sealed) + l.ending;
        } else {
            out += l.body + l.ending;
        }
    }
    if (target == lines.size()) {
        if (!out.empty() && out.back() != '\n')
            out += lineEnd;
        out += regstore::value_line(valueName, stored) + lineEnd;
    }
    fsutil::write_atomic_native(place.file, out, 0600, fsutil::ModeRule::set);
}

std::string reg_error_text(long code)
{
    switch (code) {
    case 2:
    case 1010:
        return "Bad Key Name";
    case 4:
    case 1012:
        return "Can't Read Key";
    case 5:
        return "Access to this key is denied";
    case 8:
    case 14:
        return "Out of memory";
    case 87:
        return "Invalid Parameter";
    case 234:
        return "There is more data than the buffer has been allocated to hold.";
    case 1009:
    case 1015:
        return "The Registry Database is corrupt!";
    case 1011:
        return "Can't Open Key";
    case 1013:
        return "Can't Write Key";
    default:
        return "Undefined Error Code:  " + std::to_string(code);
    }
}

std::string cut_at_nul(const std::string& text)
{
    std::size_t nul = text.find('\0');
    return nul == std::string::npos ? text : text.substr(0, nul);
}

std::string cut_at_nul_v(const std::string& text)
{
    std::size_t nul = text.find('\0');
    return nul == std::string::npos ? text : text.substr(0, nul);
}

std::string windows_dir()
{
    // The Windows folder is "c:\windows" under the drive mapping; 256 characters were its buffer.
    std::string dir = cut_at_nul_v(std::string("c:\\windows").substr(0, 256));
    while (!dir.empty() && dir.back() == '\\')
        dir.pop_back();
    return dir;
}
