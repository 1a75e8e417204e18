/* The benchmark's I/O floor: the shared reference floor (../shared/bench/floor.c), vendored unchanged below. */
/* floor.c - the I/O floor of a vantomir toss or scan.
 *
 *   floor [--scan] [--no-netmail] [--durable] ROOT [CONFIG]
 *
 * ROOT is the host directory of drive C: (what QUILLMAR_DRIVE_C names); CONFIG
 * defaults to ROOT/BBS/QUILLMAR.DAT.  DOS paths of the configuration and of
 * MBASES.DAT are mapped by dropping "C:" and turning "\" into "/"; names are used
 * exactly as spelled (no DOS emulation, no case folding, no console output).
 *
 * Toss: per directory (netmail first, then every area of type 1 or 2): list the
 * directory once, read HI_WATER.MRK, then for every N.MSG above the mark (above 1
 * for echomail) in ascending order: open/read/close it, split the text into stored
 * lines (CR and 0x8D end a line, LF and NUL dropped, wrap at 80 with the
 * break after column 65, ANSI lines up to 254 + 0x1D, the area's strip filters),
 * append all lines of the message to NAME.DAT in one write and its 326-byte record
 * to NAME.HDR in one write.  Netmail: address check, user found in users.idx held
 * in memory, MailWaiting raised with one pread/pwrite, the file deleted.  Finally
 * HI_WATER.MRK is written.
 *
 * Scan (--scan): per base (EMAIL, then areas with AreaNewMail, which is cleared):
 * list the stored-message directory once for the highest number, read the whole
 * .HDR in one read, and for every record without Sent/Killed/NoExport (Netmail set
 * in the netmail pass) read its lines with one pread from .DAT, write one new N.MSG
 * (header, netmail kludges, lines ended by CR) in one write, and rewrite the
 * record's flag byte with one pwrite.  Finally HI_WATER.MRK is written.
 *
 * Durable (--durable): the fewest flushes after which a power cut can lose nothing
 * that the run took on.  Toss: per directory, after its last append, fdatasync of
 * the .DAT, the .HDR (and USERS.DAT for netmail); only then the netmail files are
 * deleted, and the mark is written and flushed.  Scan: per base, all new N.MSG are
 * written, then one syncfs makes them durable; only then the flag bytes are written,
 * the .HDR flushed, and the mark written and flushed.  Three or four flushes per
 * directory, none per message.
 *
 * Build: cc -O2 -o floor floor.c
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { CFG_SIZE = 9471, CFG_DATA = 0, CFG_MSGS = 164, CFG_NET = 5956, CFG_ADDR = 6448,
       AREA_SIZE = 272, HDR_SIZE = 326, MSGHDR = 190, TEXT_MAX = 32767,
       USER_SIZE = 1567, USER_MAILWAITING = 443, IDX_SIZE = 45 };

static char root[4096];
static unsigned char cfg[CFG_SIZE];
static unsigned char *idx; static long idx_nodes;   /* users.idx in memory */
static int users_fd = -1;
static long n_msgs, n_lines, n_bytes, n_areas;
static int durable;

static void die(const char *what, const char *path)
{
    fprintf(stderr, "floor: %s %s: %s\n", what, path, strerror(errno));
    exit(1);
}

static unsigned get16(const unsigned char *p) { return p[0] | p[1] << 8; }
static void put16(unsigned char *p, unsigned v) { p[0] = v; p[1] = v >> 8; }
static void put32(unsigned char *p, uint32_t v) { put16(p, v & 0xFFFF); put16(p + 2, v >> 16); }

/* PString at p (capacity cap) holding a DOS path -> host path + suffix. */
static void host_path(char *out, size_t n, const unsigned char *p, int cap, const char *suffix)
{
    int len = p[0] < cap ? p[0] : cap, i = 0;
    char dos[256];
    memcpy(dos, p + 1, len);
    dos[len] = 0;
    if (len >= 2 && dos[1] == ':') i = 2;
    size_t o = snprintf(out, n, "%s", root);
    for (; dos[i] && o + 1 < n; i++) out[o++] = dos[i] == '\\' ? '/' : dos[i];
    out[o] = 0;
    snprintf(out + o, n - o, "%s", suffix);
}

static void base_path(char *out, size_t n, const char *base, const char *ext)
{
    char name[32];
    snprintf(name, sizeof name, "%s%s", base, ext);
    host_path(out, n, cfg + CFG_MSGS, 81, name);
}

static void set_pstr(unsigned char *dst, int cap, const unsigned char *src, int len)
{
    if (len > cap) len = cap;
    dst[0] = len;
    memcpy(dst + 1, src, len);
}

/* NUL-terminated field of a stored-message header into a PString. */
static void field_pstr(unsigned char *dst, int cap, const unsigned char *field, int width)
{
    const unsigned char *z = memchr(field, 0, width);
    set_pstr(dst, cap, field, z ? (int)(z - field) : width);
}

static int cmp_int(const void *a, const void *b) { return *(const int *)a - *(const int *)b; }

/* List a directory once: numbers of the names DIGITS.MSG, sorted. */
static int list_numbers(const char *dir, int **out)
{
    DIR *d = opendir(dir);
    int n = 0, cap = 1024, *v = malloc(cap * sizeof *v);
    struct dirent *e;
    if (!d) { *out = v; return 0; }
    while ((e = readdir(d))) {
        char *end;
        long num = strtol(e->d_name, &end, 10);
        if (end == e->d_name || strcmp(end, ".MSG") || num < -32768 || num > 32767) continue;
        if (n == cap) v = realloc(v, (cap *= 2) * sizeof *v);
        v[n++] = (int)num;
    }
    closedir(d);
    qsort(v, n, sizeof *v, cmp_int);
    *out = v;
    return n;
}

static void write_mark(const char *dir, int mark)
{
    char path[4200];
    unsigned char w[2];
    snprintf(path, sizeof path, "%sHI_WATER.MRK", dir);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    put16(w, (unsigned)mark);
    if (write(fd, w, 2) != 2) perror("floor: HI_WATER.MRK");
    if (durable && fdatasync(fd)) perror("floor: HI_WATER.MRK");
    close(fd);
}

static int read_mark(const char *dir)
{
    char path[4200];
    unsigned char w[2];
    snprintf(path, sizeof path, "%sHI_WATER.MRK", dir);
    int fd = open(path, O_RDONLY), mark = 1;
    if (fd >= 0) {
        if (read(fd, w, 2) == 2) mark = (int16_t)get16(w);
        close(fd);
    }
    return mark;
}

/* ------------------------------------------------------------------ toss */

/* memmem for short lines: memchr on the first byte, then memcmp */
static int contains(const unsigned char *s, int len, const char *pat, int plen)
{
    const unsigned char *p = s, *end = s + len - plen + 1;
    while (p < end && (p = memchr(p, pat[0], (size_t)(end - p)))) {
        if (!memcmp(p, pat, (size_t)plen)) return 1;
        p++;
    }
    return 0;
}

static unsigned char *emit(unsigned char *o, const unsigned char *s, int len, unsigned flags)
{
    if ((flags & 0x20) && len > 0 && s[0] == 1) return o;
    if ((flags & 0x40) && contains(s, len, "SEEN-BY", 7)) return o;
    if ((flags & 0x80) && contains(s, len, "* Origin:", 9)) return o;
    *o++ = (unsigned char)len;
    memcpy(o, s, len);
    n_lines++;
    return o + len;
}

static void msgid_address(const unsigned char *s, int n, unsigned char *rec);

static const unsigned char special[256] = { [0x00] = 1, [0x0A] = 1, [0x0D] = 1, [0x1B] = 1, [0x8D] = 1 };

/* Text -> stored lines; returns the number of bytes written to out. */
static size_t text_to_lines(const unsigned char *t, size_t n, unsigned flags, unsigned char *out,
                            unsigned char *netmail_rec)
{
    unsigned char line[256], carry[82];
    size_t pos = 0;
    int cl = 0;
    unsigned char *o = out;
    while (pos < n) {
        int ll = cl, esc = 0;
        memcpy(line, carry, cl);
        for (;;) {
            /* a run of ordinary bytes, up to the next special byte or the limit */
            size_t room = (size_t)((esc ? 254 : 80) - ll), left = n - pos, j = 0;
            size_t m = room < left ? room : left;
            while (j < m && !special[t[pos + j]]) j++;
            memcpy(line + ll, t + pos, j);
            ll += (int)j;
            pos += j;
            if ((ll >= 80 && !esc) || ll == 254 || pos >= n) break;
            unsigned char c = t[pos++];                 /* NUL, LF, CR, 0x8D or ESC */
            if (c == 0x0D || c == 0x8D) break;
            if (c == 0x1B) line[ll++] = c, esc = 1;
            if ((ll >= 80 && !esc) || ll == 254 || pos >= n) break;
        }
        if (ll == 254) line[ll++] = 0x1D;
        if (netmail_rec) msgid_address(line, ll, netmail_rec);
        cl = 0;
        if (ll >= 80 && !esc) {
            int i = ll;
            while (i > 1 && line[i - 1] == ' ') i--;
            while (i > 65 && line[i - 1] != ' ') i--;
            cl = ll - i;
            memcpy(carry, line + i, cl);
            ll = line[i - 1] == ' ' ? i - 1 : i;
        }
        o = emit(o, line, ll, flags);
    }
    if (cl && netmail_rec) msgid_address(carry, cl, netmail_rec);
    if (cl) o = emit(o, carry, cl, flags);
    return o - out;
}

static int find_user(const unsigned char *name, int len)
{
    unsigned char key[37];
    long node = 0, steps = 0;
    for (int i = 0; i < len; i++) key[i] = name[i] >= 'a' && name[i] <= 'z' ? name[i] - 32 : name[i];
    while (node >= 0 && node < idx_nodes && steps++ < idx_nodes) {
        const unsigned char *p = idx + node * IDX_SIZE;
        int kl = p[0] > 36 ? 36 : p[0], m = len < kl ? len : kl;
        int c = memcmp(key, p + 1, m);
        if (!c) c = len - kl;
        if (!c) return p[44] ? 0 : (int)get16(p + 37);
        node = (int16_t)get16(p + (c < 0 ? 39 : 41));
    }
    return 0;
}

/* Netmail acceptance: the destination zone of the last matching entry, 0 = refused. */
static int accepted_netmail(const unsigned char *h, unsigned *zone)
{
    unsigned attr = get16(h + 186), dnode = get16(h + 166), dnet = get16(h + 174);
    int ok = 0;
    if (attr & 0x0104) return 0;
    for (int k = 0; k < 10; k++) {
        const unsigned char *e = cfg + CFG_ADDR + 8 * k;
        if (get16(e + 4) == dnode && get16(e + 2) == dnet) ok = 1, *zone = get16(e);
    }
    return ok;
}

/* MSGID origin address of a netmail line: sets rec's four origin words. */
static void msgid_address(const unsigned char *s, int n, unsigned char *rec)
{
    const unsigned char *m = memmem(s, n, "MSGID: ", 7);
    unsigned long v[4] = {0, 0, 0, 0};
    if (!m) return;
    int i = (int)(m - s) + 6;
#define DIGITS(k) for (int d = 0; i < n && s[i] >= '0' && s[i] <= '9'; i++) \
        if (d++ < 9) v[k] = v[k] * 10 + (s[i] - '0')
#define SKIP() while (i < n && !(s[i] >= '0' && s[i] <= '9')) i++
    while (i < n && s[i] == ' ') i++;
    DIGITS(0);
    if (i >= n || s[i] != ':') return;
    SKIP(); DIGITS(1);
    if (i >= n || s[i] != '/') return;
    SKIP(); DIGITS(2);
    if (i < n && s[i] == '.') { i++; DIGITS(3); }
    put16(rec + 114, (v[0] & 0xFFFF) ? (unsigned)v[0] : 1);
    put16(rec + 116, (unsigned)v[1]); put16(rec + 118, (unsigned)v[2]); put16(rec + 120, (unsigned)v[3]);
}

static void toss_dir(const char *dir, const char *base, unsigned flags, int netmail)
{
    static unsigned char buf[MSGHDR + TEXT_MAX], out[2 * TEXT_MAX + 1024];
    char path[4200];
    int *num, n = list_numbers(dir, &num), mark = netmail ? 1 : read_mark(dir), first = 0;
    int *tossed = malloc((n + 1) * sizeof *tossed), n_tossed = 0;  /* netmail to delete */
    /* a mark counts only while its file exists; echomail starts above it, never at 1 */
    if (mark > 1 && !bsearch(&mark, num, n, sizeof *num, cmp_int)) mark = 1;
    int lowest = netmail ? 1 : mark > 1 ? mark + 1 : 2;
    while (first < n && num[first] < lowest) first++;
    if (first >= n) { free(num); free(tossed); return; }

    base_path(path, sizeof path, base, ".HDR");
    int hfd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (hfd < 0) die("open", path);
    base_path(path, sizeof path, base, ".DAT");
    int dfd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (dfd < 0) die("open", path);
    struct stat st;
    fstat(dfd, &st);
    long dat_size = st.st_size;

    time_t now = time(NULL);
    struct tm lt;
    localtime_r(&now, &lt);
    uint32_t stamp = (uint32_t)(now + lt.tm_gmtoff);   /* local seconds since 1970 */

    for (int k = first; k < n; k++) {
        snprintf(path, sizeof path, "%s%d.MSG", dir, num[k]);
        int fd = open(path, O_RDONLY);
        if (fd < 0) continue;
        ssize_t got = read(fd, buf, sizeof buf);
        close(fd);
        if (got < MSGHDR) continue;
        unsigned dzone = 0;
        if (netmail && !accepted_netmail(buf, &dzone)) continue;

        unsigned char rec[HDR_SIZE] = {0};
        field_pstr(rec + 3, 36, buf, 36);
        memcpy(rec + 40, rec + 3, 37);
        memcpy(rec + 77, rec + 3, 37);
        field_pstr(rec + 125, 36, buf + 36, 36);
        memcpy(rec + 162, rec + 125, 37);
        memcpy(rec + 199, rec + 125, 37);
        field_pstr(rec + 260, 40, buf + 72, 72);
        field_pstr(rec + 301, 19, buf + 144, 20);
        unsigned attr = get16(buf + 186);
        rec[321] = (attr & 0x0010) ? 1 : 0;
        rec[257] = (attr & 0x0001) ? 0x42 : 0x02;
        put32(rec + 244, (uint32_t)(dat_size + 1));
        put32(rec + 252, ++stamp);
        rec[256] = (unsigned char)lt.tm_wday;

        if (netmail) {
            put16(rec + 116, get16(buf + 172));            /* OrigNet, OrigNode */
            put16(rec + 118, get16(buf + 168));
            put16(rec + 236, dzone);                       /* DestZone, DestNet, DestNode */
            put16(rec + 238, get16(buf + 174));
            put16(rec + 240, get16(buf + 166));
        }
        size_t len = text_to_lines(buf + MSGHDR, (size_t)(got - MSGHDR), flags, out,
                                   netmail ? rec : NULL);
        put16(rec + 248, (unsigned)len);
        if (len && write(dfd, out, len) != (ssize_t)len) die("write", base);
        dat_size += (long)len;
        n_bytes += (long)len;

        if (netmail) {
            int user;
            rec[257] |= 0x20;
            user = find_user(rec + 126, rec[125]);
            if (!user) user = 1;
            put16(rec + 123, (unsigned)user);
            unsigned char mw;
            off_t at = (off_t)user * USER_SIZE + USER_MAILWAITING;
            if (users_fd >= 0 && pread(users_fd, &mw, 1, at) == 1) {
                mw++;
                if (pwrite(users_fd, &mw, 1, at) != 1) die("write", "users.dat");
            }
        }
        if (write(hfd, rec, HDR_SIZE) != HDR_SIZE) die("write", base);
        if (netmail && !durable) unlink(path);
        if (netmail && durable) tossed[n_tossed++] = num[k];
        n_msgs++;
    }
    if (durable && (fdatasync(dfd) || fdatasync(hfd) || (netmail && users_fd >= 0 && fdatasync(users_fd))))
        die("fdatasync", base);
    for (int k = 0; k < n_tossed; k++) {
        snprintf(path, sizeof path, "%s%d.MSG", dir, tossed[k]);
        unlink(path);
    }
    close(hfd);
    close(dfd);
    if (!netmail) write_mark(dir, num[n - 1] > 1 ? num[n - 1] : 1);
    free(num);
    free(tossed);
}

/* ------------------------------------------------------------------ scan */

static size_t put_text(unsigned char *o, const char *s) { size_t l = strlen(s); memcpy(o, s, l); return l; }

static void scan_base(const char *dir, const char *base, int netmail, int killed_area, const unsigned char *addr)
{
    static unsigned char txt[65536 + 256], out[MSGHDR + 512 + 65536 + 256];
    char path[4200];
    int *num, n = list_numbers(dir, &num), counter = n && num[n - 1] > 1 ? num[n - 1] : 1;
    free(num);
    base_path(path, sizeof path, base, ".HDR");
    int hfd = open(path, O_RDWR);
    if (hfd < 0) return;
    base_path(path, sizeof path, base, ".DAT");
    int dfd = open(path, O_RDONLY);
    if (dfd < 0) { close(hfd); return; }
    struct stat st;
    fstat(hfd, &st);
    long nrec = st.st_size / HDR_SIZE;
    unsigned char *hdr = malloc(nrec * HDR_SIZE + 1);
    if (pread(hfd, hdr, nrec * HDR_SIZE, 0) != nrec * HDR_SIZE) die("read", base);
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    long *sent = malloc((nrec + 1) * sizeof *sent), n_sent = 0;  /* records whose flag waits */

    for (long i = 0; i < nrec && counter < 32767; i++) {
        unsigned char *r = hdr + i * HDR_SIZE, fl = r[257];
        if (fl & 0x07) continue;
        if (netmail && !(fl & 0x20)) continue;
        counter++;
        memset(out, 0, MSGHDR);
        memcpy(out, r + 4, r[3] > 36 ? 36 : r[3]);                 /* FromName1 */
        memcpy(out + 36, r + 126, r[125] > 36 ? 36 : r[125]);      /* ToName1 */
        memcpy(out + 72, r + 261, r[260] > 40 ? 40 : r[260]);      /* Subject */
        time_t et = (time_t)(int32_t)(r[252] | r[253] << 8 | r[254] << 16 | (uint32_t)r[255] << 24);
        struct tm tm;
        gmtime_r(&et, &tm);                                         /* local seconds: no TZ */
        char date[32];
        snprintf(date, sizeof date, "%02d %.3s %02d  %02d:%02d:%02d", tm.tm_mday,
                 months + 3 * tm.tm_mon, tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec);
        memcpy(out + 144, date, 19);
        unsigned attr;
        size_t o = MSGHDR;
        if (netmail) {
            put16(out + 166, get16(r + 240)); put16(out + 168, get16(r + 118));
            put16(out + 172, get16(r + 116)); put16(out + 174, get16(r + 238));
            attr = get16(r + 322);
            char k[160];
            snprintf(k, sizeof k, "\001INTL %u:%u/%u %u:%u/%u\r", get16(r + 236), get16(r + 238),
                     get16(r + 240), get16(r + 114), get16(r + 116), get16(r + 118));
            o += put_text(out + o, k);
            if (get16(r + 242)) { snprintf(k, sizeof k, "\001TOPT %u\r", get16(r + 242)); o += put_text(out + o, k); }
            if (get16(r + 120)) { snprintf(k, sizeof k, "\001FMPT %u\r", get16(r + 120)); o += put_text(out + o, k); }
            snprintf(k, sizeof k, "\001MSGID: %u:%u/%u %04X%04X\r", get16(r + 114), get16(r + 116),
                     get16(r + 118), (unsigned)(rand() % 65535), (unsigned)(rand() % 65535));
            o += put_text(out + o, k);
            o += put_text(out + o, "\001PID: floor\r");
        } else {
            put16(out + 168, get16(addr + 4)); put16(out + 172, get16(addr + 2));
            attr = (fl & 0x40) ? 0x0101 : 0x0100;
        }
        if (r[321]) attr |= 0x0010;
        put16(out + 186, attr);

        unsigned tl = get16(r + 248);
        long ts = (long)(r[244] | r[245] << 8 | r[246] << 16 | (uint32_t)r[247] << 24) - 1;
        ssize_t got = tl ? pread(dfd, txt, tl + 256, ts) : 0;      /* lines may pass tl */
        if (got < 0) got = 0;
        for (size_t p = 0, used = 0; used < tl && p < (size_t)got;) {
            size_t len = txt[p], e = p + 1 + len, start = o;
            if (e > (size_t)got) break;
            for (size_t q = p + 1; q < e; q++) if (txt[q]) out[o++] = txt[q];
            if (o > start && out[o - 1] == 0x1D) o--;
            out[o++] = '\r';
            used += len + 1;
            p = e;
            n_lines++;
        }
        snprintf(path, sizeof path, "%s%d.MSG", dir, counter);
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) die("create", path);
        if (write(fd, out, o) != (ssize_t)o) die("write", path);
        close(fd);
        n_bytes += (long)o;
        fl |= 0x02 | (netmail || killed_area ? 0x01 : 0);
        if (!durable && pwrite(hfd, &fl, 1, i * HDR_SIZE + 257) != 1) die("write", base);
        if (durable) { r[257] = fl; sent[n_sent++] = i; }
        n_msgs++;
    }
    if (durable && n_sent) {
        if (syncfs(dfd)) die("syncfs", dir);
        for (long k = 0; k < n_sent; k++)
            if (pwrite(hfd, hdr + sent[k] * HDR_SIZE + 257, 1, sent[k] * HDR_SIZE + 257) != 1) die("write", base);
        if (fdatasync(hfd)) die("fdatasync", base);
    }
    free(sent);
    free(hdr);
    close(hfd);
    close(dfd);
    if (!netmail) write_mark(dir, counter);
}

/* ------------------------------------------------------------------ main */

int main(int argc, char **argv)
{
    int scan = 0, netmail = 1, a = 1;
    char path[4200], dir[4200];
    for (; a < argc && argv[a][0] == '-'; a++) {
        if (!strcmp(argv[a], "--scan")) scan = 1;
        else if (!strcmp(argv[a], "--no-netmail")) netmail = 0;
        else if (!strcmp(argv[a], "--durable")) durable = 1;
        else { fprintf(stderr, "floor: unknown option %s\n", argv[a]); return 2; }
    }
    if (a >= argc) {
        fprintf(stderr, "usage: floor [--scan] [--no-netmail] [--durable] ROOT [CONFIG]\n");
        return 2;
    }
    snprintf(root, sizeof root, "%s", argv[a]);
    if (a + 1 < argc) snprintf(path, sizeof path, "%s", argv[a + 1]);
    else snprintf(path, sizeof path, "%s/BBS/QUILLMAR.DAT", root);
    int fd = open(path, O_RDONLY);
    if (fd < 0 || read(fd, cfg, CFG_SIZE) != CFG_SIZE) die("read", path);
    close(fd);
    srand((unsigned)time(NULL));

    if (netmail) {
        host_path(dir, sizeof dir, cfg + CFG_NET, 81, "");
        if (!scan) {
            struct stat st;
            host_path(path, sizeof path, cfg + CFG_DATA, 81, "USERS.IDX");
            fd = open(path, O_RDONLY);
            if (fd < 0 || fstat(fd, &st)) die("open", path);
            idx = malloc(st.st_size + 1);
            if (read(fd, idx, st.st_size) != st.st_size) die("read", path);
            idx_nodes = st.st_size / IDX_SIZE;
            close(fd);
            host_path(path, sizeof path, cfg + CFG_DATA, 81, "USERS.DAT");
            users_fd = open(path, O_RDWR);
            if (users_fd < 0) die("open", path);
            toss_dir(dir, "EMAIL", 0x0020, 1);
            close(users_fd);
        } else {
            scan_base(dir, "EMAIL", 1, 0, cfg + CFG_ADDR);
        }
    }

    host_path(path, sizeof path, cfg + CFG_DATA, 81, "MBASES.DAT");
    int mfd = open(path, scan ? O_RDWR : O_RDONLY);
    struct stat st;
    if (mfd < 0 || fstat(mfd, &st)) die("open", path);
    long nrec = st.st_size / AREA_SIZE;
    unsigned char *mb = malloc(nrec * AREA_SIZE + 1);
    if (read(mfd, mb, nrec * AREA_SIZE) != nrec * AREA_SIZE) die("read", path);
    for (long i = 0; i < nrec; i++) {
        unsigned char *r = mb + i * AREA_SIZE;
        unsigned flags = get16(r + 199);
        char base[16];
        if (r[201] != 1 && r[201] != 2) continue;
        if (scan && !(flags & 0x0400)) continue;
        int bl = r[41] > 8 ? 8 : r[41];
        memcpy(base, r + 42, bl);
        base[bl] = 0;
        host_path(dir, sizeof dir, r + 50, 40, "");
        n_areas++;
        if (!scan) {
            toss_dir(dir, base, flags, 0);
        } else {
            unsigned char w[2];
            put16(w, flags & ~0x0400u);
            if (pwrite(mfd, w, 2, i * AREA_SIZE + 199) != 2) die("write", "MBASES.DAT");
            int killed = get16(r + 201) == 2 && !(flags & 0x1000);
            int ai = r[258] < 10 ? r[258] : 0;
            scan_base(dir, base, 0, killed, cfg + CFG_ADDR + 8 * ai);
        }
    }
    close(mfd);
    printf("floor %s: %ld areas, %ld messages, %ld lines, %ld bytes written\n",
           scan ? "scan" : "toss", n_areas, n_msgs, n_lines, n_bytes);
    return 0;
}
