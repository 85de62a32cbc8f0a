// Key stores and local certificate stores; see stores.h.
#include "ostrel1/stores.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ostrel1/codes.h"
#include "ostrel1/io.h"
#include "ostrel1/names.h"
#include "platform/unique_fd.h"

namespace ostrel1 {

// The name and the fstatat information of one folder entry; the size, modification time and inode
// in `info` are what Snapshot compares, so a file rewritten in place under the same name still
// counts as a change.
struct FileEntry {
  std::string name;
  struct stat info {};
};

namespace {

// Store files are small; anything larger is not one of ours.
constexpr off_t kMaxStoreFile = 16 * 1024 * 1024;

// The regular files of a folder (symlinks and everything else passed over),
// sorted by name. False with errno set when the folder cannot be read.
bool ListRegularFiles(const std::string& folder, std::vector<FileEntry>& files) {
  // Cleared first so that entries from an earlier call never mix with this folder's.
  files.clear();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  const int dirFd = ::dirfd(dir);
  // readdir returns null both at the end and on an error, and only errno tells these apart, so
  // errno is zeroed before the loop and saved before closedir can overwrite it.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    FileEntry file;
    file.name = entry->d_name;
    if (file.name == "." || file.name == "..") continue;
    // AT_SYMLINK_NOFOLLOW makes a symlink report itself as a link, so the S_ISREG test below drops
    // it instead of describing its target; the call is relative to the open directory's
    // descriptor.
    if (::fstatat(dirFd, entry->d_name, &file.info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(file.info.st_mode)) files.push_back(std::move(file));
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) {
    errno = err;
    return false;
  }
  // readdir order is unspecified, so sorting makes the snapshot text and the order in which the
  // loaders read files the same for the same folder contents.
  std::sort(files.begin(), files.end(), [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });
  return true;
}

// Reads a regular file without following a symlink; `info` describes what
// was opened. False with errno set on failure.
bool ReadStoreFile(const std::string& path, std::string& content, struct stat& info) {
  // O_NOFOLLOW makes open fail when the path itself is a symlink, and O_NONBLOCK keeps open from
  // waiting on a FIFO; the fstat below then checks what was actually opened, not what the listing
  // saw.
  const platform::unique_fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return false;
  bool ok = ::fstat(fd.get(), &info) == 0;
  // Anything that is not a regular file, or is larger than 16 MiB, fails with errno EINVAL.
  if (ok && (!S_ISREG(info.st_mode) || info.st_size > kMaxStoreFile)) {
    errno = EINVAL;
    ok = false;
  }
  content.clear();
  if (ok) {
    content.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    // Reads until the buffer is full; EINTR is retried, an early end of file (the file shrank)
    // leaves ok true with the shorter content kept by the resize below, and a read error fails.
    while (ok && done < content.size()) {
      const ssize_t n = ::read(fd.get(), content.data() + done, content.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      done += static_cast<size_t>(n);
    }
    content.resize(done);
  }
  return ok;  // closing keeps errno
}

// What parsing one or more files yields; encryptedKeys counts private keys that were present but
// not decoded because they are under a password, so a caller can tell "no key" from "a key it
// cannot read".
struct StoreObjects {
  std::vector<X509Ptr> certs;
  std::vector<X509CrlPtr> crls;
  std::vector<EvpPkeyPtr> keys;
  int encryptedKeys = 0;
};

// Decodes one DER object; a PEM label narrows which types are tried, while no label (a raw DER
// file) tries a certificate, then a CRL, then a private key, and the first decode that consumes
// exactly `length` bytes wins.
void ParseDer(const unsigned char* der, long length, const char* pemName, StoreObjects& objects) {
  const std::string name = pemName != nullptr ? pemName : "";
  const bool any = name.empty();
  // A decode counts only when it ends exactly at der + length; for example, if a 900-byte buffer
  // decodes as a certificate ending at byte 850, it is not taken as one and the CRL attempt
  // follows.
  auto whole = [&](const unsigned char* end) { return end == der + length; };
  if (any || name == PEM_STRING_X509 || name == PEM_STRING_X509_OLD || name == PEM_STRING_X509_TRUSTED) {
    const unsigned char* p = der;
    // The TRUSTED CERTIFICATE form carries trust data after the certificate, so only d2i_X509_AUX
    // consumes it whole.
    X509Ptr cert(name == PEM_STRING_X509_TRUSTED ? d2i_X509_AUX(nullptr, &p, length) : d2i_X509(nullptr, &p, length));
    if (cert && whole(p)) {
      objects.certs.push_back(std::move(cert));
      return;
    }
  }
  if (any || name == PEM_STRING_X509_CRL) {
    const unsigned char* p = der;
    X509CrlPtr crl(d2i_X509_CRL(nullptr, &p, length));
    if (crl && whole(p)) {
      objects.crls.push_back(std::move(crl));
      return;
    }
  }
  // An ENCRYPTED PRIVATE KEY block needs a password, which is never available here, so it is only
  // counted.
  if (name == PEM_STRING_PKCS8) {
    ++objects.encryptedKeys;
    return;
  }
  // The traditional RSA and EC key labels need an explicit type; unencrypted PKCS#8 and raw DER go
  // through d2i_AutoPrivateKey, which finds the type itself.
  int type = EVP_PKEY_NONE;
  if (name == PEM_STRING_RSA) type = EVP_PKEY_RSA;
  if (name == PEM_STRING_ECPRIVATEKEY) type = EVP_PKEY_EC;
  if (any || name == PEM_STRING_PKCS8INF || type != EVP_PKEY_NONE) {
    const unsigned char* p = der;
    EvpPkeyPtr key(type != EVP_PKEY_NONE ? d2i_PrivateKey(type, nullptr, &p, length)
                                         : d2i_AutoPrivateKey(nullptr, &p, length));
    if (key && whole(p)) objects.keys.push_back(std::move(key));
  }
}

// Every certificate, CRL and private key of a file, PEM or DER.
void ParseStoreFile(const std::string& content, StoreObjects& objects) {
  // Without a PEM begin marker the whole file is one DER object; the OpenSSL errors of the failed
  // decode attempts are then cleared from the queue.
  if (content.find("-----BEGIN ") == std::string::npos) {
    ParseDer(reinterpret_cast<const unsigned char*>(content.data()), static_cast<long>(content.size()), nullptr,
             objects);
    ERR_clear_error();
    return;
  }
  // The int cast cannot overflow, because ReadStoreFile caps files at 16 MiB.
  BIO* bio = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
  if (bio == nullptr) return;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    // PEM_read_bio fails at the end of the data and also on a block it cannot read; either ends
    // the loop.
    if (PEM_read_bio(bio, &name, &header, &data, &length) != 1) break;
    // A traditional PEM key under a password marks itself with ENCRYPTED in its header lines.
    if (header != nullptr && std::strstr(header, "ENCRYPTED") != nullptr) {
      ++objects.encryptedKeys;  // a traditional key under a password
    } else {
      ParseDer(data, length, name, objects);
    }
    // PEM_read_bio allocates the name, header and data anew on each round, so they are freed on
    // each round.
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the PEM blocks, and whatever did not parse
}

// One line per file, "name|size|seconds.nanoseconds|inode", e.g. "ca.cer|812|5.000000000|17";
// Refresh compares this text to tell whether the folder changed without reading any file.
std::string Snapshot(const std::vector<FileEntry>& files) {
  std::string text;
  for (const FileEntry& file : files) {
    text += file.name;
    text += Format("|%lld|%lld.%09ld|%llu\n", static_cast<long long>(file.info.st_size),
                   static_cast<long long>(file.info.st_mtim.tv_sec), file.info.st_mtim.tv_nsec,
                   static_cast<unsigned long long>(file.info.st_ino));
  }
  return text;
}

// The 1 makes X509_self_signed also verify the certificate's own signature, and X509_check_ca >= 1
// requires a CA; only such certificates go into the X509_STORE as anchors, and all the others only
// serve as untrusted intermediates.
bool IsTrustAnchor(X509* cert) { return X509_self_signed(cert, 1) == 1 && X509_check_ca(cert) >= 1; }

// CRLs are used when the store has them; a CA without one, or with an
// outdated one, does not make a certificate invalid. A revocation listed in
// any CRL of the store, outdated or not, does.
int VerifyCallback(int ok, X509_STORE_CTX* context) {
  // OpenSSL calls this with ok 0 for each error it meets; returning 1 waves the error through, and
  // every code not listed, revocation included, still fails the chain.
  if (ok == 1) return 1;
  switch (X509_STORE_CTX_get_error(context)) {
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID:
      return 1;
    default:
      return 0;
  }
}

// The key types that CheckRecipient accepts for encryption: RSA, EC or GOST.
bool IsEncryptionKey(const EVP_PKEY* key) {
  if (key == nullptr) return false;
  const int id = EVP_PKEY_get_base_id(key);
  return id == EVP_PKEY_RSA || id == EVP_PKEY_EC || IsGostKey(key);
}

// The key identifier a CRL names its issuer's key by; empty without one.
std::string CrlKeyId(const X509_CRL* crl) {
  std::string id;
  // Null when the CRL carries no authority key identifier extension; AUTHORITY_KEYID_free accepts
  // null.
  auto* akid = static_cast<AUTHORITY_KEYID*>(X509_CRL_get_ext_d2i(crl, NID_authority_key_identifier, nullptr, nullptr));
  if (akid != nullptr && akid->keyid != nullptr) {
    id.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(akid->keyid)),
              static_cast<size_t>(ASN1_STRING_length(akid->keyid)));
  }
  AUTHORITY_KEYID_free(akid);
  return id;
}

// Who issued a CRL: its issuer name (DER) and key identifier.
std::string CrlIdentity(const X509_CRL* crl) {
  // The NUL between the DER name and the key identifier keeps the two fields apart, so CRLs with
  // the same issuer name but different key identifiers count as different issuers in Load.
  unsigned char* der = nullptr;
  const int length = i2d_X509_NAME(X509_CRL_get_issuer(crl), &der);
  std::string id = length > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<size_t>(length)) : "";
  OPENSSL_free(der);
  return id + '\0' + CrlKeyId(crl);
}

// Whether `crl` is one that `issuer` signs: its name, and its key identifier
// when both carry one.
bool CrlNamesIssuer(const X509_CRL* crl, X509* issuer) {
  // The names must match, but the key identifiers are compared only when both sides carry one, so
  // a CRL without one matches any issuer of that subject name.
  if (X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(issuer)) != 0) return false;
  const std::string keyId = CrlKeyId(crl);
  const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(issuer);
  if (keyId.empty() || ski == nullptr) return true;
  return keyId == std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(ski)),
                              static_cast<size_t>(ASN1_STRING_length(ski)));
}

// The name part of the files StoreCrl writes for an issuer:
// "crl-" and 16 hexadecimal digits of the SHA-1 of its public key.
std::string CrlFilePrefix(X509* issuer) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  unsigned int length = 0;
  // X509_pubkey_digest hashes the issuer's public key, and its first 8 bytes give the 16 digits,
  // e.g. "crl-0a1b2c3d4e5f6071-"; on failure the result is empty and StoreCrl fails.
  if (X509_pubkey_digest(issuer, EVP_sha1(), digest, &length) != 1 || length < 8) return std::string();
  return "crl-" + Format("%02x%02x%02x%02x%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3], digest[4],
                         digest[5], digest[6], digest[7]) + "-";
}

// The CRL number in decimal, or "t" and thisUpdate in seconds since 1970.
std::string CrlVersionText(const X509_CRL* crl) {
  // For example, CRL number 42 gives "42"; with no number, or a negative one, a thisUpdate one day
  // after 1970 gives "t86400".
  auto* number = static_cast<ASN1_INTEGER*>(X509_CRL_get_ext_d2i(crl, NID_crl_number, nullptr, nullptr));
  std::string text;
  if (number != nullptr) {
    BIGNUM* bn = ASN1_INTEGER_to_BN(number, nullptr);
    char* dec = bn != nullptr ? BN_bn2dec(bn) : nullptr;
    if (dec != nullptr) text = dec;
    OPENSSL_free(dec);
    BN_free(bn);
    ASN1_INTEGER_free(number);
  }
  if (!text.empty() && text[0] != '-') return text;
  int days = 0, seconds = 0;
  ASN1_TIME* epoch = ASN1_TIME_set(nullptr, 0);
  if (epoch != nullptr && ASN1_TIME_diff(&days, &seconds, epoch, X509_CRL_get0_lastUpdate(crl)) == 1) {
    text = Format("t%lld", static_cast<long long>(days) * 86400 + seconds);
  } else {
    text = "t0";
  }
  ASN1_TIME_free(epoch);
  return text;
}

}  // namespace

// Returns 1 when `a` is newer than `b`, -1 when older and 0 when equal; CRL numbers decide when
// both CRLs carry one, otherwise the lastUpdate times do, and 0 is returned when the time
// difference cannot be computed.
int CompareCrlAge(const X509_CRL* a, const X509_CRL* b) {
  auto* na = static_cast<ASN1_INTEGER*>(X509_CRL_get_ext_d2i(a, NID_crl_number, nullptr, nullptr));
  auto* nb = static_cast<ASN1_INTEGER*>(X509_CRL_get_ext_d2i(b, NID_crl_number, nullptr, nullptr));
  int order = 0;
  if (na != nullptr && nb != nullptr) {
    order = ASN1_INTEGER_cmp(na, nb);
  } else {
    int days = 0, seconds = 0;
    if (ASN1_TIME_diff(&days, &seconds, X509_CRL_get0_lastUpdate(b), X509_CRL_get0_lastUpdate(a)) == 1) {
      // ASN1_TIME_diff measures from b's lastUpdate to a's and gives days and seconds of the same
      // sign, so either being positive means `a` is later.
      order = days > 0 || seconds > 0 ? 1 : (days < 0 || seconds < 0 ? -1 : 0);
    }
  }
  ASN1_INTEGER_free(na);
  ASN1_INTEGER_free(nb);
  return order > 0 ? 1 : (order < 0 ? -1 : 0);
}

uint32_t ResolveLocation(const char* location, std::string& folder, Errors& errors) {
  if (location == nullptr || *location == '\0') return OSTL_FAIL(errors, kErrBadLocation, "empty location");
  std::string text = location;
  static const char* const kPrefixes[] = {"pse://signed/", "pse://", "file://"};
  bool stripped = false;
  for (const char* prefix : kPrefixes) {
    const size_t length = std::strlen(prefix);
    if (text.size() >= length && strncasecmp(text.c_str(), prefix, length) == 0) {
      text.erase(0, length);
      stripped = true;
      break;
    }
  }
  if (!stripped && text.find("://") != std::string::npos) {
    return OSTL_FAIL(errors, kErrBadLocation, "%s: unknown location form", location);
  }
  std::replace(text.begin(), text.end(), '\\', '/');
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (text.empty()) return OSTL_FAIL(errors, kErrBadLocation, "%s: no folder", location);
  folder = std::move(text);
  return 0;
}

// Gathers the certificates and private keys of every regular file in the folder; it requires
// exactly one key, encrypted keys included, a key file closed to group and others, and a
// certificate whose public key matches that key.
uint32_t LoadKeyStore(const std::string& folder, KeyStore& store, Errors& errors) {
  struct stat folderInfo {};
  if (::stat(folder.c_str(), &folderInfo) != 0) {
    return OSTL_FAIL(errors, kErrKeyStoreNotFound, "%s: %s", folder.c_str(), std::strerror(errno));
  }
  if (!S_ISDIR(folderInfo.st_mode)) return OSTL_FAIL(errors, kErrKeyStoreNotFound, "%s: not a folder", folder.c_str());
  std::vector<FileEntry> files;
  if (!ListRegularFiles(folder, files)) {
    return OSTL_FAIL(errors, kErrKeyStoreNotFound, "%s: %s", folder.c_str(), std::strerror(errno));
  }
  StoreObjects objects;
  std::string keyFile;
  mode_t keyMode = 0;
  int encrypted = 0;
  for (const FileEntry& file : files) {
    const std::string path = folder + "/" + file.name;
    std::string content;
    struct stat info {};
    // Files that cannot be read are passed over, not reported.
    if (!ReadStoreFile(path, content, info)) continue;
    StoreObjects found;
    ParseStoreFile(content, found);
    encrypted += found.encryptedKeys;
    for (auto& cert : found.certs) objects.certs.push_back(std::move(cert));
    // keyFile and keyMode follow the last key found; with more than one key the count check below
    // fails anyway, so when they are used they describe the only key.
    for (auto& key : found.keys) {
      objects.keys.push_back(std::move(key));
      keyFile = path;
      keyMode = info.st_mode;
    }
  }
  if (objects.keys.empty()) {
    if (encrypted > 0) {
      return OSTL_FAIL(errors, kErrKeyStoreNoKey, "%s: the private key is under a password", folder.c_str());
    }
    return OSTL_FAIL(errors, kErrKeyStoreNoKey, "%s: no private key", folder.c_str());
  }
  // Encrypted keys count too: one readable key next to a password-protected one gives 2 and fails.
  if (objects.keys.size() + static_cast<size_t>(encrypted) > 1) {
    return OSTL_FAIL(errors, kErrKeyStoreNoKey, "%s: %zu private keys", folder.c_str(),
                     objects.keys.size() + static_cast<size_t>(encrypted));
  }
  // For example, mode 0640 has the group read bit and fails, while 0600 passes.
  if ((keyMode & (S_IRWXG | S_IRWXO)) != 0) {
    return OSTL_FAIL(errors, kErrKeyStoreKeyExposed, "%s: mode %04o (must be accessible to its owner only)",
                     keyFile.c_str(), static_cast<unsigned>(keyMode & 07777));
  }
  for (auto& cert : objects.certs) {
    // The first certificate whose public key matches wins, in sorted file order and then order
    // within a file; `store` is filled in only on success.
    if (X509_check_private_key(cert.get(), objects.keys.front().get()) == 1) {
      store.folder = folder;
      store.key = std::move(objects.keys.front());
      store.cert = std::move(cert);
      ERR_clear_error();
      return 0;
    }
  }
  ERR_clear_error();  // the mismatches of the other certificates
  return OSTL_FAIL(errors, kErrKeyStoreNoCertificate, "%s: no certificate of the key in %s", folder.c_str(),
                   keyFile.c_str());
}

// sk_X509_free frees only the stack; the certificates it points to are owned by certs_.
LocalStore::~LocalStore() {
  if (untrusted_ != nullptr) sk_X509_free(untrusted_);
}

// Clearing the snapshot forces Refresh to reload even if a previous Open left an identical
// snapshot.
uint32_t LocalStore::Open(const std::string& folder, Errors& errors) {
  folder_ = folder;
  snapshot_.clear();
  return Refresh(errors);
}

// Lists the folder again and reloads only when nothing is loaded yet or the snapshot differs; when
// listing fails, the loaded state stays as it was.
uint32_t LocalStore::Refresh(Errors& errors) {
  struct stat info {};
  if (::stat(folder_.c_str(), &info) != 0) {
    return OSTL_FAIL(errors, kErrLocalStoreNotFound, "%s: %s", folder_.c_str(), std::strerror(errno));
  }
  if (!S_ISDIR(info.st_mode)) return OSTL_FAIL(errors, kErrLocalStoreNotFound, "%s: not a folder", folder_.c_str());
  std::vector<FileEntry> files;
  if (!ListRegularFiles(folder_, files)) {
    return OSTL_FAIL(errors, kErrLocalStoreNotFound, "%s: %s", folder_.c_str(), std::strerror(errno));
  }
  const std::string snapshot = Snapshot(files);
  if (trust_ && snapshot == snapshot_) return 0;
  return Load(files, snapshot, errors);
}

// Builds the new state in locals and moves it into the members only at the end, so any failure
// leaves the previous trust store, certificates and CRLs in use.
uint32_t LocalStore::Load(const std::vector<FileEntry>& files, const std::string& snapshot, Errors& errors) {
  std::vector<StoredCert> certs;
  std::vector<X509CrlPtr> crls;
  for (const FileEntry& file : files) {
    std::string content;
    struct stat info {};
    if (!ReadStoreFile(folder_ + "/" + file.name, content, info)) continue;
    StoreObjects found;
    ParseStoreFile(content, found);
    for (auto& cert : found.certs) {
      // A certificate already met in an earlier file, or earlier in the same one, is dropped, so
      // the first copy is kept.
      const bool known = std::any_of(certs.begin(), certs.end(),
                                     [&](const StoredCert& stored) { return X509_cmp(stored.cert.get(), cert.get()) == 0; });
      if (known) continue;
      StoredCert stored;
      stored.anchor = IsTrustAnchor(cert.get());
      stored.cert = std::move(cert);
      certs.push_back(std::move(stored));
    }
    for (auto& crl : found.crls) {
      // One CRL per issuer: the newest (see CompareCrlAge).
      const std::string identity = CrlIdentity(crl.get());
      // For each issuer identity, the newer CRL replaces the kept one; on a tie the one from the
      // earlier file stays.
      const auto same = std::find_if(crls.begin(), crls.end(),
                                     [&](const X509CrlPtr& kept) { return CrlIdentity(kept.get()) == identity; });
      if (same == crls.end()) {
        crls.push_back(std::move(crl));
      } else if (CompareCrlAge(crl.get(), same->get()) > 0) {
        *same = std::move(crl);
      }
    }
  }
  ERR_clear_error();

  X509StorePtr trust(X509_STORE_new());
  // The untrusted stack holds raw pointers to certificates owned by `certs`; moving that vector
  // into certs_ below keeps the same objects, so the pointers stay valid.
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  if (!trust || untrusted == nullptr) {
    sk_X509_free(untrusted);
    return OSTL_FAIL(errors, kErrOutOfMemory, "local store %s", folder_.c_str());
  }
  for (const StoredCert& stored : certs) {
    const int ok = stored.anchor ? X509_STORE_add_cert(trust.get(), stored.cert.get())
                                 : sk_X509_push(untrusted, stored.cert.get());
    if (ok <= 0) {
      sk_X509_free(untrusted);
      return OSTL_FAIL(errors, kErrOutOfMemory, "local store %s", folder_.c_str());
    }
  }
  for (const X509CrlPtr& crl : crls) X509_STORE_add_crl(trust.get(), crl.get());
  ERR_clear_error();  // a CRL met twice is not an error
  X509_STORE_set_verify_cb(trust.get(), VerifyCallback);
  // CRL checking is turned on only when the store has CRLs; CRL_CHECK_ALL covers every certificate
  // in the chain, not only the leaf, and VerifyCallback tolerates a CA that has no current CRL.
  if (!crls.empty()) X509_STORE_set_flags(trust.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);

  if (untrusted_ != nullptr) sk_X509_free(untrusted_);
  untrusted_ = untrusted;
  trust_ = std::move(trust);
  certs_ = std::move(certs);
  crls_ = std::move(crls);
  snapshot_ = snapshot;
  return 0;
}

// Checks in order: a key type that can receive encryption, then key usage, then the chain against
// the store.
uint32_t LocalStore::CheckRecipient(X509* cert, Errors& errors) const {
  const std::string subject = RenderName(X509_get_subject_name(cert));
  if (!IsEncryptionKey(X509_get0_pubkey(cert))) {
    ERR_clear_error();
    return OSTL_FAIL(errors, kErrCertNotForEncryption, "%s: the key type cannot receive encrypted data",
                     subject.c_str());
  }
  // A usage byte of 0xFF skips the key usage test; any other value needs at least one bit of
  // kCertKeyUsageRecipientMask.
  const uint8_t usage = KeyUsageByte(cert);
  if (usage != 0xFF && (usage & kCertKeyUsageRecipientMask) == 0) {
    return OSTL_FAIL(errors, kErrCertNotForEncryption, "%s: key usage 0x%02X excludes encryption", subject.c_str(),
                     usage);
  }
  return VerifyChain(cert, nullptr, errors);
}

// The `extra` certificates join the store's intermediates for this call only, because sk_X509_dup
// copies the stack, not the certificates; `reason` holds X509_V_ERR_OUT_OF_MEM until verification
// has run, then the verification result.
uint32_t LocalStore::VerifyChain(X509* cert, STACK_OF(X509)* extra, Errors& errors, std::vector<X509Ptr>* chain,
                                 int* reason) const {
  const std::string subject = RenderName(X509_get_subject_name(cert));
  int error = X509_V_ERR_OUT_OF_MEM;
  if (reason != nullptr) *reason = error;
  STACK_OF(X509)* untrusted = untrusted_;
  struct StackFree {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
  };
  std::unique_ptr<STACK_OF(X509), StackFree> joined;
  if (extra != nullptr && sk_X509_num(extra) > 0) {
    joined.reset(sk_X509_dup(untrusted_));
    if (!joined) return OSTL_FAIL(errors, kErrOutOfMemory, "%s", subject.c_str());
    for (int i = 0; i < sk_X509_num(extra); ++i) {
      if (sk_X509_push(joined.get(), sk_X509_value(extra, i)) <= 0) {
        return OSTL_FAIL(errors, kErrOutOfMemory, "%s", subject.c_str());
      }
    }
    untrusted = joined.get();
  }
  X509StoreCtxPtr context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), trust_.get(), cert, untrusted) != 1) {
    ERR_clear_error();
    return OSTL_FAIL(errors, kErrOutOfMemory, "%s", subject.c_str());
  }
  // No verification time is set on the context, so the chain is checked as of now.
  error = X509_verify_cert(context.get()) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(context.get());
  ERR_clear_error();
  if (reason != nullptr) *reason = error;
  if (error != X509_V_OK) {
    return OSTL_FAIL(errors, kErrCertNotValid, "%s: %s", subject.c_str(), X509_verify_cert_error_string(error));
  }
  if (chain != nullptr) {
    STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(context.get());
    // The built chain runs from the leaf to the anchor, and each entry is handed over through
    // ShareCert.
    for (int i = 0; i < sk_X509_num(built); ++i) chain->push_back(ShareCert(sk_X509_value(built, i)));
  }
  return 0;
}

// Load keeps at most one CRL per issuer identity; this returns the first one that CrlNamesIssuer
// accepts for `issuer`, or null.
X509_CRL* LocalStore::CrlOf(X509* issuer) const {
  for (const X509CrlPtr& crl : crls_) {
    if (CrlNamesIssuer(crl.get(), issuer)) return crl.get();
  }
  return nullptr;
}

// Writes the CRL as DER under the issuer's prefix and its version text, removes every other file
// with that prefix, then reloads; e.g. storing number 43 writes "…-43.crl" and deletes "…-42.crl".
uint32_t LocalStore::StoreCrl(X509_CRL* crl, X509* issuer, Errors& errors) {
  const std::string prefix = CrlFilePrefix(issuer);
  if (prefix.empty()) return OSTL_FAIL(errors, kErrCrlStore, "%s: no key digest of the issuer", folder_.c_str());
  const std::string name = prefix + CrlVersionText(crl) + ".crl";
  unsigned char* der = nullptr;
  const int length = i2d_X509_CRL(crl, &der);
  if (length <= 0) return OSTL_FAIL(errors, kErrCrlStore, "%s: the CRL cannot be encoded", name.c_str());
  Errors written;
  Output output;
  uint32_t rc = output.CreateFile((folder_ + "/" + name).c_str(), written);
  if (rc == 0) rc = output.Write(der, static_cast<size_t>(length), written);
  if (rc == 0) rc = output.Commit(written);
  OPENSSL_free(der);
  // kErrOutputExists: a file of this name holds this issuer's CRL of this
  // number already.
  if (rc != 0 && rc != kErrOutputExists) {
    // The errors from the write are kept, so the caller sees the cause below the kErrCrlStore
    // entry.
    errors.Append(written);
    return OSTL_FAIL(errors, kErrCrlStore, "%s", (folder_ + "/" + name).c_str());
  }
  std::vector<FileEntry> files;
  if (ListRegularFiles(folder_, files)) {
    for (const FileEntry& file : files) {
      // The name must be longer than the prefix plus ".crl" so that a version part lies between
      // the two; a failed unlink is ignored.
      const bool ours = file.name.size() > prefix.size() + 4 && file.name.compare(0, prefix.size(), prefix) == 0 &&
                        file.name.compare(file.name.size() - 4, 4, ".crl") == 0;
      if (ours && file.name != name) ::unlink((folder_ + "/" + file.name).c_str());
    }
  }
  return Refresh(errors);
}

bool LocalStore::Contains(const X509* cert) const {
  return std::any_of(certs_.begin(), certs_.end(),
                     [&](const StoredCert& stored) { return X509_cmp(stored.cert.get(), cert) == 0; });
}

uint32_t LocalStore::Import(X509* cert, Errors& errors) {
  // The 0 skips checking the signature; refusing every self-signed certificate means an import can
  // never add a trust anchor.
  if (X509_self_signed(cert, 0) == 1) {
    ERR_clear_error();
    return OSTL_FAIL(errors, kErrCertNotValid, "%s: a self-signed certificate is never imported",
                     RenderName(X509_get_subject_name(cert)).c_str());
  }
  // Only the loaded certs_ are searched; this call does not reload them, so a new file is seen at
  // the next Refresh.
  if (Contains(cert)) return 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  unsigned char* der = nullptr;
  const int derLength = i2d_X509(cert, &der);
  if (derLength <= 0 || X509_digest(cert, EVP_sha1(), digest, &length) != 1) {
    OPENSSL_free(der);
    return OSTL_FAIL(errors, kErrInternal, "encoding a certificate for the local store");
  }
  std::string name;
  // The file name is the 40 uppercase hexadecimal digits of the SHA-1 of the certificate's DER, so
  // the same certificate always maps to the same file and kErrOutputExists means it is already
  // stored.
  for (unsigned int i = 0; i < length; ++i) name += Format("%02X", digest[i]);
  Output output;
  Errors attempt;
  uint32_t rc = output.CreateFile((folder_ + "/" + name + ".cer").c_str(), attempt);
  if (rc == 0) rc = output.Write(der, static_cast<size_t>(derLength), attempt);
  if (rc == 0) rc = output.Commit(attempt);
  OPENSSL_free(der);
  if (rc == kErrOutputExists) return 0;  // the same certificate, imported meanwhile
  if (rc != 0) errors.Append(attempt);
  return rc;
}

}  // namespace ostrel1
