#include <string.h>

#include <R.h>
#include <Rinternals.h>
#include <velmora/binding.h>

static velmoraapi velmora;

/* The first velmora function that velmorabind() could not find, or NULL. */
static const char *missing;

/* A new buffer, the work to do with it and that work's own data. */
struct job {
    bytebuf *buf;
    SEXP (*work)(bytebuf *buf, void *data);
    void *data;
};

static SEXP runjob(void *data)
{
    struct job *job = data;
    return job->work(job->buf, job->data);
}

static void releasejob(void *data)
{
    velmora.bufrelease(((struct job *) data)->buf);
}

/* Runs work(buf, data) on a new buffer and releases the buffer afterwards,
 * also when an R error ends the work half way. */
static SEXP withbuffer(size_t unit, SEXP (*work)(bytebuf *, void *), void *data)
{
    struct job job = {NULL, work, data};
    job.buf = velmora.bufnew(unit);
    if (!job.buf)
        Rf_error("out of memory");
    return R_ExecWithCleanup(runjob, &job, releasejob, &job);
}

/* The content as an R string; storage is NULL while nothing was written. */
static SEXP buftext(const bytebuf *buf)
{
    const char *text = buf->fill ? (const char *) buf->storage : "";
    return Rf_ScalarString(Rf_mkCharLenCE(text, (int) buf->fill, CE_UTF8));
}

/* bufprintf "Hello, <name> #<n>!", check its prefix, drop "Hello, " and
 * hand back the rest with the prefix results, the fill and the capacity. */
struct greeting {
    SEXP name, n;
};

static SEXP greetingwork(bytebuf *buf, void *data)
{
    struct greeting *args = data;
    velmora.bufprintf(buf, "Hello, %s #%d!", CHAR(STRING_ELT(args->name, 0)),
                      INTEGER(args->n)[0]);
    int match = velmora.bufprefix(buf, "Hello, ");
    int differ = velmora.bufprefix(buf, "Help");
    velmora.bufslurp(buf, strlen("Hello, "));

    SEXP out = PROTECT(Rf_allocVector(VECSXP, 5));
    const char *text = velmora.bufcstr(buf);
    SET_VECTOR_ELT(out, 0, Rf_mkString(text ? text : ""));
    SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(match));
    SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(differ));
    SET_VECTOR_ELT(out, 3, Rf_ScalarReal((double) buf->fill));
    SET_VECTOR_ELT(out, 4, Rf_ScalarReal((double) buf->capacity));
    UNPROTECT(1);
    return out;
}

static SEXP greeting(SEXP name, SEXP n)
{
    struct greeting args = {name, n};
    return withbuffer(8, greetingwork, &args);
}

static SEXP encode_block(SEXP bytes, SEXP nbytes)
{
    unsigned char in[3] = {0, 0, 0};
    memcpy(in, RAW(bytes), XLENGTH(bytes) < 3 ? XLENGTH(bytes) : 3);
    char out[5] = {0};
    velmora.encodeblock(in, out, INTEGER(nbytes)[0]);
    return Rf_mkString(out);
}

/* The texts of fun(1), ..., fun(n), joined: R code runs, and may raise an
 * error, while the buffer is held. */
struct collect {
    SEXP fun;
    int n;
};

static SEXP collectwork(bytebuf *buf, void *data)
{
    struct collect *args = data;
    for (int i = 1; i <= args->n; i++) {
        SEXP call = PROTECT(Rf_lang2(args->fun, Rf_ScalarInteger(i)));
        SEXP piece = Rf_eval(call, R_GlobalEnv);
        if (!Rf_isString(piece) || XLENGTH(piece) != 1)
            Rf_error("fun(%d) must return one string", i);
        velmora.bufputs(buf, CHAR(STRING_ELT(piece, 0)));
        UNPROTECT(1);
    }
    return buftext(buf);
}

static SEXP collect(SEXP fun, SEXP n)
{
    struct collect args = {fun, INTEGER(n)[0]};
    return withbuffer(16, collectwork, &args);
}

/* "data:<type>;base64,<text>", the text from velmora's own entry in one
 * call: b64encode() raises the R errors for a bad argument while the buffer
 * is held, and gives NULL past its limit. */
struct datauri {
    SEXP x, type;
};

static SEXP datauriwork(bytebuf *buf, void *data)
{
    struct datauri *args = data;
    velmora.bufprintf(buf, "data:%s;base64,", CHAR(STRING_ELT(args->type, 0)));
    SEXP text = PROTECT(velmora.b64encode(args->x));
    if (text == R_NilValue) {
        UNPROTECT(1);
        return R_NilValue;
    }
    SEXP chars = STRING_ELT(text, 0);
    size_t len = (size_t) LENGTH(chars);
    if (velmora.bufgrow(buf, buf->fill + len) < 0)
        Rf_error("the data URI does not fit velmora's buffer");
    velmora.bufput(buf, CHAR(chars), len);
    UNPROTECT(1);
    return buftext(buf);
}

static SEXP data_uri(SEXP x, SEXP type)
{
    struct datauri args = {x, type};
    return withbuffer(64, datauriwork, &args);
}

/* "b64:" and the base64 text of x through velmoraputbase64(), which then
 * writes at an offset that no kernel's store is aligned to. */
static SEXP putbase64work(bytebuf *buf, void *data)
{
    SEXP x = data;
    velmora.bufputs(buf, "b64:");
    if (velmoraputbase64(&velmora, buf, RAW(x), (size_t) XLENGTH(x)) < 0)
        Rf_error("the text does not fit velmora's buffer");
    return buftext(buf);
}

static SEXP put_base64(SEXP x)
{
    return withbuffer(64, putbase64work, x);
}

/* The kernel table as this library has it: each row's name, the features
 * it needs and whether it runs here; the name of the row it picks; and
 * whether its kept choice, the one velmoraputbase64() writes through, is
 * that row's kernel. */
static SEXP kernel_choice(void)
{
    const velmorakernelrow *picked = velmorapickkernel();
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 5));
    SEXP names = Rf_allocVector(STRSXP, (R_xlen_t) VELMORA_KERNEL_COUNT);
    SET_VECTOR_ELT(out, 0, names);
    SEXP needs = Rf_allocVector(STRSXP, (R_xlen_t) VELMORA_KERNEL_COUNT);
    SET_VECTOR_ELT(out, 1, needs);
    SEXP canrun = Rf_allocVector(LGLSXP, (R_xlen_t) VELMORA_KERNEL_COUNT);
    SET_VECTOR_ELT(out, 2, canrun);
    for (size_t k = 0; k < VELMORA_KERNEL_COUNT; k++) {
        SET_STRING_ELT(names, (R_xlen_t) k, Rf_mkChar(velmorakernels[k].name));
        SET_STRING_ELT(needs, (R_xlen_t) k, Rf_mkChar(velmorakernels[k].needs));
        LOGICAL(canrun)[k] = velmorakernels[k].canrun() != 0;
    }
    SET_VECTOR_ELT(out, 3, Rf_mkString(picked->name));
    SET_VECTOR_ELT(out, 4, Rf_ScalarLogical(velmorachosenkernel() == picked->encode));
    UNPROTECT(1);
    return out;
}

/* The text of x through row `row` (from 1) of the kernel table, which
 * must run here, written at an odd offset of a buffer as
 * velmoraputbase64() writes it: so each kernel this machine runs can be
 * tried. */
struct kerneljob {
    SEXP x;
    size_t row;
};

static SEXP kernelwork(bytebuf *buf, void *data)
{
    const struct kerneljob *job = data;
    size_t n = (size_t) XLENGTH(job->x), textlen = velmoraencodedlength(n);
    velmora.bufputc(buf, '>');
    if (velmora.bufgrow(buf, buf->fill + textlen) < 0)
        Rf_error("the text does not fit velmora's buffer");
    velmorakernels[job->row].encode(RAW(job->x), n, (char *) buf->storage + buf->fill);
    buf->fill += textlen;
    velmora.bufslurp(buf, 1);
    return buftext(buf);
}

static SEXP kernel_encode(SEXP x, SEXP row)
{
    struct kerneljob job = {x, 0};
    int r = Rf_asInteger(row);
    if (TYPEOF(x) != RAWSXP || r < 1 || (size_t) r > VELMORA_KERNEL_COUNT ||
        !velmorakernels[r - 1].canrun())
        Rf_error("a raw vector and a row of the kernel table that runs here");
    job.row = (size_t) r - 1;
    return withbuffer(64, kernelwork, &job);
}

/* The record's fill, capacity and unit, and whether it has storage. */
static SEXP bufstate(const bytebuf *buf)
{
    SEXP out = Rf_allocVector(REALSXP, 4);
    REAL(out)[0] = (double) buf->fill;
    REAL(out)[1] = (double) buf->capacity;
    REAL(out)[2] = (double) buf->unit;
    REAL(out)[3] = buf->storage != NULL;
    return out;
}

/* On a buffer growing by 4: its state when new; bufputc() of the first k
 * codes, the text and the state; bufreset() and the state; bufgrow() to 10
 * bytes and past the limit, each result with the capacity after it; and
 * bufputc() of the remaining codes, the text and the state. */
struct steps {
    SEXP codes;
    int k;
};

static SEXP stepswork(bytebuf *buf, void *data)
{
    struct steps *args = data;
    const int *codes = INTEGER(args->codes);
    int n = LENGTH(args->codes);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 7));
    SET_VECTOR_ELT(out, 0, bufstate(buf));
    for (int i = 0; i < args->k; i++)
        velmora.bufputc(buf, codes[i]);
    SET_VECTOR_ELT(out, 1, buftext(buf));
    SET_VECTOR_ELT(out, 2, bufstate(buf));
    velmora.bufreset(buf);
    SET_VECTOR_ELT(out, 3, bufstate(buf));
    double grown[4];
    grown[0] = velmora.bufgrow(buf, 10);
    grown[1] = (double) buf->capacity;
    grown[2] = velmora.bufgrow(buf, BUF_MAX_SIZE + 1);
    grown[3] = (double) buf->capacity;
    SEXP grow = Rf_allocVector(REALSXP, 4);
    memcpy(REAL(grow), grown, sizeof grown);
    SET_VECTOR_ELT(out, 4, grow);
    for (int i = args->k; i < n; i++)
        velmora.bufputc(buf, codes[i]);
    SET_VECTOR_ELT(out, 5, buftext(buf));
    SET_VECTOR_ELT(out, 6, bufstate(buf));
    UNPROTECT(1);
    return out;
}

static SEXP buffer_steps(SEXP codes, SEXP k)
{
    struct steps args = {codes, INTEGER(k)[0]};
    return withbuffer(4, stepswork, &args);
}

static SEXP missing_function(void)
{
    return missing ? Rf_mkString(missing) : R_NilValue;
}

static const R_CallMethodDef calls[] = {
    {"C_greeting", (DL_FUNC) greeting, 2},
    {"C_encode_block", (DL_FUNC) encode_block, 2},
    {"C_collect", (DL_FUNC) collect, 2},
    {"C_data_uri", (DL_FUNC) data_uri, 2},
    {"C_missing_function", (DL_FUNC) missing_function, 0},
    {"C_buffer_steps", (DL_FUNC) buffer_steps, 2},
    {"C_put_base64", (DL_FUNC) put_base64, 1},
    {"C_kernel_choice", (DL_FUNC) kernel_choice, 0},
    {"C_kernel_encode", (DL_FUNC) kernel_encode, 2},
    {NULL, NULL, 0}
};

/* NAMESPACE imports from velmora, so its library is loaded before this one.
 * velmorabind() raises no R error here even if it is not. */
void R_init_velmoraclient(DllInfo *dll)
{
    R_registerRoutines(dll, NULL, calls, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    missing = velmorabind(&velmora);
}
