/*
 * The watchdog and the table handover of the library, as a model for Spin.
 *
 * Processes: the camera session's caller thread (Session), a platform thread that relays notices
 * into the platform table (Platform), the watchdog threads (Watchdog, one per std::thread the
 * library starts) and the clock (Clock). Each step names the function of the library it stands
 * for: ArmWatchdog and SetWatchdogWanted and RunWatchdog in watchdog.cpp, Close and
 * RegisterTable in core.cpp, TableCall and TableCall::Leave in tables.h.
 *
 * Time is a tick counter that advances only while every process is idle (the session and the
 * platform between two calls, or blocked) or in a timed wait, up to a horizon. A timed wait may
 * end at any tick at or after its deadline, and a woken thread may take the mutex back any
 * number of ticks later, so a late wake is one of the interleavings.
 *
 * A critical section that neither waits nor calls out is one atomic step: everything it touches
 * is guarded by the mutex it holds, so no other process can tell it from a sequence of steps.
 *
 * Build switches (spin -DNAME): the property to check, one of
 *   PROP_ONE_WATCHDOG  never two watchdog threads
 *   PROP_IN_TIME       a stop, refresh or arming stored before the deadline of the pass under way
 *                      means that pass ends without a recovery request; and a pass ends without
 *                      one only after such a sign of life or the exit
 *   PROP_TABLES        no call into a table begins or runs once a registration that replaced it,
 *                      made outside every callback and before exit, has returned
 *   PROP_DEADLOCK      no invalid end state (the other properties run with -E), and without the
 *                      owner's worker no registration gives up at its bound, nor reaches it
 *                      without a wake from the calls it waited for
 *   PROP_BOUND         with the owner's worker (a callback waits for a thread that registers):
 *                      no invalid end state, so no registration waits past its bound
 *   PROP_INUSE         no call into a table begins or runs once its owner, having replaced it,
 *                      found TableInUse false
 *   PROP_EXIT          once exit has begun no recovery is decided and no thread started, and the
 *                      exit returns only once the watchdog is gone
 *   PROP_RECOVERY      an arming followed by silence brings exactly one recovery request
 *                      (liveness: run with -a -f)
 * and faults, most of them the first design's, each of which must break one of them:
 *   MUTANT_DETACH        every arming starts a detached thread
 *   MUTANT_UNLOCKED_STOP stops store the flag without the mutex or a notify, and the watchdog
 *                        decides on the flag it read before its wait
 *   MUTANT_ELAPSED_ONLY  only the elapsed time tells a time-out from a refresh
 *   MUTANT_LAST_STAMP    the stamp of the last arming or refresh, not of the pass's first one,
 *                        tells whether a sign of life came before the deadline
 *   MUTANT_STOP_NO_STAMP a stop leaves no stamp: a stop before the deadline and an arming after
 *                        it let a late wake time out
 *   MUTANT_PLAIN_STORE   a registration only stores the pointer
 *   MUTANT_NO_JOIN       exit neither stops nor joins the watchdog
 *   MUTANT_CALLBACK_WAITS      a registration from inside a callback waits like any other
 *   MUTANT_NO_REARM      an arming while the watchdog reports is lost
 *   MUTANT_SAME_RETURNS  a registration of the pointer already stored returns at once
 *   MUTANT_EXIT_PUBLISHES  once exit began, registrations only publish
 *   MUTANT_SHARED_STAMP  one stamp for every watchdog, reset by each pass start (with DIRECT)
 *   MUTANT_LOAD_STORE    a slot is taken by a load and a store instead of a compare-and-swap
 *   MUTANT_NEWER_TOO     a registration also waits for calls into the table it published
 *   MUTANT_VENDOR_ONLY   a thread is inside a call only if it holds an ASIC table slot
 *   MUTANT_COUNT_FIRST   a call that leaves reads the waiting count before freeing its slot
 *   MUTANT_NO_BOUND      a registration waits without a bound
 *   MUTANT_INUSE_NOTED   TableInUse counts only slots that noted the table
 *   MUTANT_NOOP_KEPT     a pass that begins leaves a refresh free to return at once
 *   MUTANT_TABLE_FIRST   a call reads the table with the generation, before it takes its slot
 *   MUTANT_NOOP_LATE     a pass clears what lets a refresh return at once only after reading
 *                        its start: a refresh in between is lost
 *   MUTANT_WAKE_REFRESHES  a wake before the deadline counts as a refresh, spurious or not,
 *                        though no sign of life was stored for the pass
 * and orders weaker than sequential consistency, as the reorderings they allow:
 *   MUTANT_SLOTS_FIRST   a registration's first look at the slots comes before its store of the
 *                        pointer is seen (the store-buffer pair with TableCall's slot and load)
 *   MUTANT_STALE_NOOP    the session's load of mRefreshChangesNothing may return the true that a
 *                        pass has cleared, until it next takes the mutex
 *   MUTANT_COUNT_FIRST   (above) is the same for a leaving call's slot store and count load, and
 *                        MUTANT_TABLE_FIRST for a call's slot store and pointer load
 * Further switches: DIRECT (a thread calls TimeoutLoop directly), WORKER (the owner's worker),
 * SESSION_CALLS_BACK and PLATFORM_CALLS_BACK (the session's forward and the platform's callable
 * call back in as RecoveryCallback does), NSLOTS (slots of each kind, 1 or 2; calls beyond them
 * take the overflow list). Each run switches on what its property needs.
 */

#ifndef WAIT
#define WAIT 2          /* vendor.debug.gc1recovery.milliseconds, in ticks */
#endif
#ifndef LAST_CMD
#define LAST_CMD 3      /* the last tick at which the session and the callback act */
#endif
#ifndef NCMD
#define NCMD 3          /* commands of the session and of the recovery callbacks, together */
#endif
#ifndef NRELAY
#define NRELAY 1        /* relays of the platform thread */
#endif
#define NTABLES 2       /* tables of each kind the owners hand out, besides null */
#ifndef NSLOTS
#define NSLOTS 2        /* TableCalls::slots of each kind */
#endif
#define BOUND 2         /* a registration's bound, in ticks */
#define MAXSPURIOUS 1   /* spurious wakes of timed waits, in all */
/*
 * The clock stops at a horizon. For the safety properties a woken watchdog may take its mutex
 * back at any later tick before it; for the liveness property at most MAXLATE ticks after its
 * deadline, and the horizon leaves room for the passes an arming at LAST_CMD may need.
 */
#ifdef MAXLATE
#define HORIZON (LAST_CMD + 3 * (WAIT + MAXLATE) + 1)
#define ON_TIME(s) (!passOn[s] || now < passDeadline[s] + MAXLATE)
#else
#define HORIZON (LAST_CMD + 2 * WAIT + 2)
#define ON_TIME(s) true
#endif

#define kNone 0
#define kWaiting 1
#define kReporting 2

#define ASIC 0          /* VendorHalFunctions, mVendorHalFunctions */
#define PLATFORM 1      /* MTKCustomFunctions, mMTKCustomFunctions */

#define FREE 0          /* an unlocked mutex; owners are 1 (session), 2 (platform), 3.. (watchdogs) */
#define SESSION 1
#define PLATFORM_THREAD 2
#define WORKER_THREAD 5 /* the owner's worker; 3 is the managed watchdog, 4 a direct caller */
#define MAXWD 2         /* watchdog thread slots: the library needs one, the first design more */

#define BIT(i) (1 << (i))

/* --- state guarded by mTimeoutMutex ---------------------------------------------------------- */
byte timeoutMutex = FREE;
bool loopRunning;           /* mTimeoutLoopRunning */
byte wdState = kNone;       /* mWatchdogState */
bool rearmed;               /* mRearmed */
bool shuttingDown;          /* mShuttingDown */
#define NO_STAMP 255
/* WatchdogPass::signOfLifeNs of the pass each watchdog slot waits in (slot 1: a direct caller) */
byte passSignOfLife[MAXWD] = NO_STAMP;
#ifdef MUTANT_LAST_STAMP
byte signOfLife;            /* a single stamp of the last arming or refresh */
#endif
bool threadHeld;            /* mThread is joinable; it is always slot 0 */
bool refreshNoOp;           /* mRefreshChangesNothing: the flag is true and every pass under
                               way has its stamp; read without the mutex */
#ifdef MUTANT_STALE_NOOP
bool noOpStale;             /* the session may still load the true that a pass cleared */
#define NOOP_SEEN (refreshNoOp || (self == SESSION && noOpStale))
#else
#define NOOP_SEEN refreshNoOp
#endif
byte condWaiting;           /* mTimeoutCond: watchdog slots in a wait */
byte condNotified;          /* and those a notify_all woke */

/* --- state guarded by mTableMutex ------------------------------------------------------------ */
byte tableMutex = FREE;
byte current[2] = 1;        /* the registered table of each kind: 0 null, 1..NTABLES; the
                               owners register their first tables when they start */
byte generation[2];        /* TableCalls::generation, read and raised without the mutex too */
byte waitingRegs;           /* mTableRegistrationsWaiting */
byte drainedWaiting;        /* mTableCallsDrained: threads (bit per mutex owner) in a wait */
byte drainedNotified;

/*
 * The calls under way. TableCalls::slots, NSLOTS of each kind, taken and read without the mutex:
 * slotOwner the thread (0 free), slotGen the generation it stored, slotTable the table it noted
 * plus one (0 until noted). Calls beyond them link into the overflow list under the mutex: a bit
 * per thread, with the generation and the table. A thread makes one call at a time here.
 */
#define NTHREADS 6
#define OVERFLOW 255
byte slotOwner[2 * NSLOTS];
byte slotGen[2 * NSLOTS];
byte slotTable[2 * NSLOTS];
byte ovTaken[2];
byte ovGen[2 * NTHREADS];
byte ovTable[2 * NTHREADS];
#define SI(k, i) ((k) * NSLOTS + (i))
#define OI(k, t) ((k) * NTHREADS + (t))

/* The owner's worker: a callback hands it a registration and waits, untimed, until it is done. */
bool jobPosted;
bool jobDone;

/* --- the world around it ---------------------------------------------------------------------- */
byte now;                   /* the steady clock, in ticks */
byte busy;                  /* threads (bit per mutex owner) that keep the clock from ticking */
byte cmds;                  /* commands made so far, by the session and the callbacks */
byte spurious;              /* spurious wakes so far */
byte fresh[2] = 1;          /* tables of each kind handed out so far */
bool wdAlive[MAXWD];        /* the thread in the slot has started and not returned */
byte wdLive;                /* how many watchdog threads live */
bool closeBegun;            /* Close runs once */
bool exited;                /* the process has ended: every thread stops */

/* --- ghosts for the properties ---------------------------------------------------------------- */
bool exitBegun;             /* Close has taken the watchdog's mutex (whatever it then does) */
byte retired[2];            /* tables of each kind that a registration replaced (bit per table) */
#ifdef PROP_INUSE
/* TableCalls::replaced: the generation each table's replacing registration raised to (0 while
   not replaced); calls of a lower generation may still reach it. A table never comes back. */
byte retiredGen[2 * (NTABLES + 1)];
#endif
byte freed[2];              /* replaced tables whose owner may free them now */
byte inCall[2 * (NTABLES + 1)];  /* callables of each table running now */
bool passOn[MAXWD];         /* the slot's watchdog is in the wait of a pass */
byte passDeadline[MAXWD];
bool passSignaled[MAXWD];   /* a stop, refresh or arming came during that pass, before its deadline */
bool silentArmed;           /* the last store was an arming, and exit has not begun */
bool gaveUp;                /* a registration returned at its bound */
bool recovered;             /* and a recovery was decided since */

#define TABLE(k, t) ((k) * (NTABLES + 1) + (t))

/* Each run checks the assertions of its property only. */
#ifdef PROP_ONE_WATCHDOG
#define CHECK_ONE_WATCHDOG(c) assert(c)
#else
#define CHECK_ONE_WATCHDOG(c) skip
#endif
#ifdef PROP_TABLES
#define CHECK_TABLES(c) assert(c)
#else
#define CHECK_TABLES(c) skip
#endif
#if defined(PROP_TABLES) || defined(PROP_INUSE)
#define CHECK_FREED(c) assert(c)
#else
#define CHECK_FREED(c) skip
#endif
/*
 * A wake before the deadline with no sign of life stored for the pass, spurious or (on bionic) a
 * signal's, waits again (RunWatchdog); the first design's decisions and MUTANT_WAKE_REFRESHES
 * take it for a refresh. In time also asserts that a pass ends without a recovery only after a
 * sign of life, a stop or the exit.
 */
#if defined(MUTANT_ELAPSED_ONLY) || defined(MUTANT_LAST_STAMP) || defined(MUTANT_SHARED_STAMP) || \
    defined(MUTANT_WAKE_REFRESHES)
#define REWAIT(w) false
#else
#define REWAIT(w) \
    (passSignOfLife[w] == NO_STAMP && now < passDeadline[w] && loopRunning && !shuttingDown)
#endif
#if defined(PROP_IN_TIME) && !defined(MUTANT_ELAPSED_ONLY) && !defined(MUTANT_LAST_STAMP) && \
    !defined(MUTANT_SHARED_STAMP)
#define CHECK_WAKE(c) assert(c)
#else
#define CHECK_WAKE(c) skip
#endif
#ifdef PROP_EXIT
#define CHECK_EXIT(c) assert(c)
#else
#define CHECK_EXIT(c) skip
#endif

/* A stop, refresh or arming is stored now: the passes under way see a sign of life in time. */
inline MarkStore(isArm) {
    passSignaled[0] = passSignaled[0] || (passOn[0] && now < passDeadline[0]);
    passSignaled[1] = passSignaled[1] || (passOn[1] && now < passDeadline[1]);
    silentArmed = isArm;
    recovered = false
}

/* StoreSignOfLife: only the first arming, refresh or stop of a pass can come before its deadline. */
inline StoreSignOfLife() {
#ifdef MUTANT_LAST_STAMP
    signOfLife = now
#elif defined(MUTANT_SHARED_STAMP)
    if
    :: passSignOfLife[0] == NO_STAMP -> passSignOfLife[0] = now
    :: else -> skip
    fi
#else
    if
    :: passOn[0] && passSignOfLife[0] == NO_STAMP -> passSignOfLife[0] = now
    :: else -> skip
    fi;
    if
    :: passOn[1] && passSignOfLife[1] == NO_STAMP -> passSignOfLife[1] = now
    :: else -> skip
    fi
#endif
}

/*
 * WakeAll(mTimeoutCond), a notify_all. The library wakes after the unlock, but for the arming
 * that starts the thread, which wakes under the mutex and only if a direct caller's pass waits;
 * the model wakes in the step that stores, and needs no step of its own for it. A watchdog that waited when the
 * store came is woken later than here, which the model has, since a woken watchdog may take the
 * mutex back any number of steps later and the reason of a wake decides nothing. A watchdog that
 * began a new wait in between is woken early, with nothing stored for its pass: a spurious wake,
 * which the model has too.
 */
inline NotifyAllTimeout() {
    condNotified = condNotified | condWaiting
}

/* --- watchdog.cpp ----------------------------------------------------------------------------- */

/* A thread that takes mTimeoutMutex sees every store made before the last unlock. */
inline TimeoutLocked() {
#ifdef MUTANT_STALE_NOOP
    if
    :: self == SESSION -> noOpStale = false
    :: else -> skip
    fi
#else
    skip
#endif
}

inline ArmWatchdog() {
    atomic {
        timeoutMutex == FREE -> timeoutMutex = self;
        TimeoutLocked();
        if
        :: shuttingDown -> skip  /* ArmWatchdog: exit has begun, no new thread */
        :: else ->
            /* ArmWatchdog: store the flag and the stamp; a refresh now changes nothing */
            loopRunning = true;
            StoreSignOfLife();
            refreshNoOp = true;
            MarkStore(true);
#ifdef MUTANT_DETACH
            /* ArmWatchdog: start a detached thread */
            slot = (wdAlive[0] -> 1 : 0);
            CHECK_EXIT(!exitBegun);
            wdLive++;
            CHECK_ONE_WATCHDOG(wdLive <= 1);
            wdAlive[slot] = true;
            busy = busy | BIT(3 + slot);
            run Watchdog(slot, true);
#else
            if
            :: wdState == kNone ->
                /* ArmWatchdog: join the old thread, which set kNone as its last act */
                !wdAlive[0];
                wdState = kWaiting;
                /* ArmWatchdog: start the thread running RunWatchdog; the notify below, under
                   the mutex, can wake only a direct caller's pass, never the new thread's */
                CHECK_EXIT(!exitBegun);
                wdLive++;
                CHECK_ONE_WATCHDOG(wdLive <= 1);
                wdAlive[0] = true;
                threadHeld = true;
                busy = busy | BIT(3);
                run Watchdog(0, true)
            :: wdState == kWaiting -> skip  /* ArmWatchdog: the notify restarts its wait */
            :: wdState == kReporting ->
#ifndef MUTANT_NO_REARM
                rearmed = true  /* ArmWatchdog: wait again after the report */
#else
                skip
#endif
            fi;
#endif
            NotifyAllTimeout()
        fi;
        timeoutMutex = FREE
    }
}

inline SetWatchdogWanted(wanted) {
#ifdef MUTANT_UNLOCKED_STOP
    if
    :: !wanted ->
        /* SetWatchdogWanted: store the flag, no mutex, no notify */
        atomic { refreshNoOp = false; loopRunning = false; MarkStore(false) }
    :: wanted ->
#endif
    /*
     * SetWatchdogWanted: a refresh that would change nothing returns after one load, without
     * the mutex. The step takes the load and the lock together: a refresh that found the load
     * false and takes the mutex once it is true again changes nothing, as the load would.
     */
    atomic {
        (wanted && NOOP_SEEN) || timeoutMutex == FREE ->
        if
        :: wanted && NOOP_SEEN -> MarkStore(false)
        :: else ->
            timeoutMutex = self;
            TimeoutLocked();
            /* SetWatchdogWanted: store the flag, and the stamp of a refresh or a stop; notify */
            if
            :: !wanted -> refreshNoOp = false
            :: else -> skip
            fi;
            loopRunning = wanted;
#ifdef MUTANT_STOP_NO_STAMP
            if
            :: wanted -> StoreSignOfLife()
            :: else -> skip
            fi;
#else
            StoreSignOfLife();
#endif
            if
            :: wanted -> refreshNoOp = true
            :: else -> skip
            fi;
            MarkStore(false);
            NotifyAllTimeout();
            timeoutMutex = FREE
        fi
    }
#ifdef MUTANT_UNLOCKED_STOP
    fi
#endif
}

/* --- tables.h and core.cpp -------------------------------------------------------------------- */

/*
 * TableCall: read the generation, take a free slot with it (a compare-and-swap) or, with every
 * slot taken, link into the overflow list under the mutex, then read the table and note it.
 */
inline TableCall(k, tbl, gen, my) {
#ifdef MUTANT_LOAD_STORE
    gen = generation[k];
    /* TableCall: a load that finds a slot free, then a store */
    atomic {
        if
        :: slotOwner[SI(k, 0)] == 0 -> my = 0
#if NSLOTS > 1
        :: slotOwner[SI(k, 0)] != 0 && slotOwner[SI(k, 1)] == 0 -> my = 1
#endif
        :: else -> my = OVERFLOW
        fi
    };
    if
    :: my != OVERFLOW -> atomic { slotOwner[SI(k, my)] = self; slotGen[SI(k, my)] = gen; slotTable[SI(k, my)] = 0 }
    :: else -> skip
    fi;
#elif defined(MUTANT_TABLE_FIRST)
    /* TableCall: read the generation and the table */
    atomic { gen = generation[k]; tbl = current[k] };
    /* TableCall: take a free slot with that generation, noting the table read */
    atomic {
        if
        :: slotOwner[SI(k, 0)] == 0 -> my = 0
#if NSLOTS > 1
        :: slotOwner[SI(k, 0)] != 0 && slotOwner[SI(k, 1)] == 0 -> my = 1
#endif
        :: else -> my = OVERFLOW
        fi;
        if
        :: my != OVERFLOW -> slotOwner[SI(k, my)] = self; slotGen[SI(k, my)] = gen; slotTable[SI(k, my)] = tbl + 1
        :: else -> skip
        fi
    };
#else
    /* TableCall: read the generation and take a free slot with it (a compare-and-swap) */
    atomic {
        gen = generation[k];
        if
        :: slotOwner[SI(k, 0)] == 0 -> my = 0
#if NSLOTS > 1
        :: slotOwner[SI(k, 0)] != 0 && slotOwner[SI(k, 1)] == 0 -> my = 1
#endif
        :: else -> my = OVERFLOW
        fi;
        if
        :: my != OVERFLOW -> slotOwner[SI(k, my)] = self; slotGen[SI(k, my)] = gen; slotTable[SI(k, my)] = 0
        :: else -> skip
        fi
    };
#endif
    if
#ifdef MUTANT_TABLE_FIRST
    :: my != OVERFLOW -> skip
#else
    :: my != OVERFLOW ->
        /* TableCall: read the table, then note it in the slot (one step where only TableInUse
           could tell them apart) */
#ifdef PROP_INUSE
        tbl = current[k];
        slotTable[SI(k, my)] = tbl + 1
#else
        atomic { tbl = current[k]; slotTable[SI(k, my)] = tbl + 1 }
#endif
#endif
    :: else ->
        /* TableCall: link a node with the generation and the table, under the mutex */
        atomic {
            tableMutex == FREE ->
            ovTaken[k] = ovTaken[k] | BIT(self);
            ovGen[OI(k, self)] = generation[k];
            tbl = current[k];
            ovTable[OI(k, self)] = tbl + 1
        }
    fi
}

/* The callable of the table begins: a table whose owner may free it is gone. */
inline CallableBegins(k, tbl) {
    CHECK_FREED(!(freed[k] & BIT(tbl)));
    inCall[TABLE(k, tbl)]++
}

inline CallableEnds(k, tbl) {
    inCall[TABLE(k, tbl)]--
}

/* TableCall::Leave: free the slot; if a registration waits, wake it under the mutex. */
#ifdef PROP_DEADLOCK
byte wakeOwed;              /* threads that freed a slot and have yet to read the count or wake */
inline OWE_WAKE() { wakeOwed = wakeOwed | BIT(self) }
inline PAY_WAKE() { wakeOwed = wakeOwed & ~BIT(self) }
#else
inline OWE_WAKE() { skip }
inline PAY_WAKE() { skip }
#endif
inline Leave(k, my) {
    if
    :: my != OVERFLOW ->
#ifdef MUTANT_COUNT_FIRST
        waits = waitingRegs > 0;
        atomic {
            slotTable[SI(k, my)] = 0; slotOwner[SI(k, my)] = 0;
            if
            :: waits -> OWE_WAKE()
            :: else -> skip
            fi
        };
        if
        :: waits ->
            atomic { tableMutex == FREE -> drainedNotified = drainedNotified | drainedWaiting; PAY_WAKE() }
        :: else -> skip
        fi
#else
        atomic { slotTable[SI(k, my)] = 0; slotOwner[SI(k, my)] = 0; OWE_WAKE() };
        if
        :: waitingRegs > 0 ->
            atomic { tableMutex == FREE -> drainedNotified = drainedNotified | drainedWaiting; PAY_WAKE() }
        :: atomic { else -> PAY_WAKE() }
        fi
#endif
    :: else ->
        atomic {
            tableMutex == FREE ->
            ovTaken[k] = ovTaken[k] & ~BIT(self);
            drainedNotified = drainedNotified | drainedWaiting
        }
    fi
}

/* InsideTableCallLocked: this thread holds a slot (or a node) of either kind. */
#define OWNS(k, i) (slotOwner[SI(k, i)] == self)
#if NSLOTS > 1
#define OWNS_KIND(k) (OWNS(k, 0) || OWNS(k, 1) || (ovTaken[k] & BIT(self)))
#else
#define OWNS_KIND(k) (OWNS(k, 0) || (ovTaken[k] & BIT(self)))
#endif
#ifdef MUTANT_VENDOR_ONLY
#define INSIDE_CALL (OWNS(ASIC, 0) || (NSLOTS > 1 && slotOwner[SI(ASIC, NSLOTS - 1)] == self))
#else
#define INSIDE_CALL (OWNS_KIND(ASIC) || OWNS_KIND(PLATFORM))
#endif

/* OlderTableCallsLocked: a slot or node of kind k holds a call of an older generation. */
#ifdef MUTANT_NEWER_TOO
#define BEFORE(a, g) ((a) <= (g))
#else
#define BEFORE(a, g) ((a) < (g))
#endif
#define SOLDER(k, i, g) (slotOwner[SI(k, i)] != 0 && BEFORE(slotGen[SI(k, i)], g))
#define OOLDER(k, t, g) ((ovTaken[k] & BIT(t)) && BEFORE(ovGen[OI(k, t)], g))
#define OV_OLDER(k, g) \
    (OOLDER(k, 1, g) || OOLDER(k, 2, g) || OOLDER(k, 3, g) || OOLDER(k, 4, g) || OOLDER(k, 5, g))
#if NSLOTS > 1
#define OLDER_CALLS(k, g) (SOLDER(k, 0, g) || SOLDER(k, 1, g) || OV_OLDER(k, g))
#else
#define OLDER_CALLS(k, g) (SOLDER(k, 0, g) || OV_OLDER(k, g))
#endif

/*
 * TableInUse(t): a slot of kind k taken that noted t, or that has noted nothing yet and whose
 * call may reach t: t is current, or its replacing registration raised the generation above the
 * slot's (ReachingGenerationLocked); or a node of t. The library waits a moment for a slot to
 * note its table; here the generation and the slot are read in one step, so it needs no wait.
 */
#define REACHES(k, i, t) \
    (current[k] == (t) || slotGen[SI(k, i)] < retiredGen[TABLE(k, t)])
#ifdef MUTANT_INUSE_NOTED
#define SUSE(k, i, t) (slotOwner[SI(k, i)] != 0 && slotTable[SI(k, i)] == (t) + 1)
#else
#define SUSE(k, i, t) \
    (slotOwner[SI(k, i)] != 0 && \
     (slotTable[SI(k, i)] == (t) + 1 || (slotTable[SI(k, i)] == 0 && REACHES(k, i, t))))
#endif
#define OUSE(k, o, t) ((ovTaken[k] & BIT(o)) && ovTable[OI(k, o)] == (t) + 1)
#if NSLOTS > 1
#define SLOTS_USE(k, t) (SUSE(k, 0, t) || SUSE(k, 1, t))
#else
#define SLOTS_USE(k, t) SUSE(k, 0, t)
#endif
#define IN_USE(k, t) \
    (SLOTS_USE(k, t) || OUSE(k, 1, t) || OUSE(k, 2, t) || OUSE(k, 3, t) || OUSE(k, 4, t))

/* The owner frees a table it replaced once TableInUse says no call is inside it. */
inline FreeIfUnused(k) {
    atomic {
        if
        :: (retired[k] & BIT(1)) && !(freed[k] & BIT(1)) && !IN_USE(k, 1) -> freed[k] = freed[k] | BIT(1)
        :: (retired[k] & BIT(2)) && !(freed[k] & BIT(2)) && !IN_USE(k, 2) -> freed[k] = freed[k] | BIT(2)
        :: else -> skip
        fi;
#ifdef PROP_INUSE
        assert(!((freed[k] & BIT(1)) && inCall[TABLE(k, 1)] > 0));
        assert(!((freed[k] & BIT(2)) && inCall[TABLE(k, 2)] > 0))
#endif
    }
}

/*
 * Which table an owner registers: null, a new one, or SAME, the one registered when the
 * registration takes the mutex (never one it has freed).
 */
#define SAME 255
inline ChooseTable(k, p) {
    atomic {
        if
        :: p = SAME
        :: p = 0
        :: fresh[k] < NTABLES -> fresh[k]++; p = fresh[k]
        fi
    }
}

/*
 * The owner may free the tables replaced up to this registration's (retiring: those retired when
 * it published): none of them may be in a call. Tables that later registrations replaced are not
 * this registration's to hand back.
 */
inline FreeReplaced(k) {
    freed[k] = freed[k] | retiring;
    CHECK_TABLES(!((freed[k] & BIT(1)) && inCall[TABLE(k, 1)] > 0));
    CHECK_TABLES(!((freed[k] & BIT(2)) && inCall[TABLE(k, 2)] > 0))
}

/* The registration replaces the current table; the generation it raises to is one above. */
inline Retire(k) {
    retired[k] = retired[k] | BIT(current[k]);
#ifdef PROP_INUSE
    retiredGen[TABLE(k, current[k])] = generation[k] + 1
#else
    skip
#endif
}

inline RegisterTable(k, p) {
#ifdef MUTANT_PLAIN_STORE
    atomic {
        /* RegisterTable: store the pointer and return */
        if
        :: p == SAME -> p = current[k]
        :: else -> skip
        fi;
        if
        :: current[k] != 0 && current[k] != p -> Retire(k)
        :: else -> skip
        fi;
        current[k] = p;
        retiring = retired[k];
        if
        :: !INSIDE_CALL -> FreeReplaced(k)
        :: else -> skip
        fi
    }
#else
    atomic {
        tableMutex == FREE -> tableMutex = self;
        if
        :: p == SAME -> p = current[k]
        :: else -> skip
        fi;
#ifdef MUTANT_SAME_RETURNS
        waits = p != current[k];
#else
        waits = true;
#endif
#ifdef MUTANT_SLOTS_FIRST
        /* RegisterTable: the first look at the slots, made before the pointer's store is seen */
        early = OLDER_CALLS(k, generation[k] + 1)
    };
    atomic {
#endif
        /* RegisterTable: publish the pointer, whatever it is */
        if
        :: current[k] != 0 && current[k] != p -> Retire(k)
        :: else -> skip
        fi;
        current[k] = p;
        retiring = retired[k]
    };
    if
    :: !waits -> atomic { FreeReplaced(k); tableMutex = FREE }
    :: else ->
        atomic {
            /* RegisterTable: raise the generation */
            generation[k]++;
            gen = generation[k];
#if defined(MUTANT_CALLBACK_WAITS)
            waits = true
#elif defined(MUTANT_EXIT_PUBLISHES)
            waits = !INSIDE_CALL && !exitBegun
#else
            /* RegisterTable: inside a table call of this thread: publish only */
            waits = !INSIDE_CALL
#endif
        };
        if
        :: !waits ->
#ifdef MUTANT_EXIT_PUBLISHES
            atomic { if :: !INSIDE_CALL -> FreeReplaced(k) :: else -> skip fi; tableMutex = FREE }
#else
            atomic { tableMutex = FREE }
#endif
        :: else ->
            /* RegisterTable: count itself, then wait on drained, the mutex released, until no
               older call is under way or the bound has passed */
            waitingRegs++;
            regDeadline = now + BOUND;
            regTimedOut = false;
#ifdef MUTANT_SLOTS_FIRST
            if
            :: !early -> atomic { FreeReplaced(k); waitingRegs--; tableMutex = FREE }
            :: else ->
#endif
            do
            :: atomic {
                   !OLDER_CALLS(k, gen) -> FreeReplaced(k); waitingRegs--; tableMutex = FREE; break
               }
            :: atomic {
                   OLDER_CALLS(k, gen) && regTimedOut ->
                   /* RegisterTable: past the bound: warn with the mutex released, return */
#if defined(PROP_DEADLOCK) && !defined(WORKER)
                   assert(false);
#endif
                   gaveUp = true;
                   waitingRegs--;
                   tableMutex = FREE;
                   break
               }
            :: atomic {
                   OLDER_CALLS(k, gen) && !regTimedOut ->
                   drainedWaiting = drainedWaiting | BIT(self);
                   drainedNotified = drainedNotified & ~BIT(self);
                   busy = busy & ~BIT(self);
                   tableMutex = FREE
               };
               if
               :: atomic {
                      (drainedNotified & BIT(self)) && tableMutex == FREE ->
                      tableMutex = self;
                      busy = busy | BIT(self);
                      drainedWaiting = drainedWaiting & ~BIT(self)
                  }
#ifndef MUTANT_NO_BOUND
               :: atomic {
                      (now >= regDeadline || now >= HORIZON) && tableMutex == FREE ->
#if defined(PROP_DEADLOCK) && !defined(WORKER)
                      /* the older calls still run, or the last to leave woke it or will */
                      assert(OLDER_CALLS(k, gen) || (drainedNotified & BIT(self)) || wakeOwed != 0);
#endif
                      tableMutex = self;
                      busy = busy | BIT(self);
                      drainedWaiting = drainedWaiting & ~BIT(self);
                      regTimedOut = true
                  }
#endif
               fi
            od
#ifdef MUTANT_SLOTS_FIRST
            fi
#endif
        fi
    fi
#endif
}

/* Close: at process exit or unload, once. onWatchdog: it runs on the watchdog thread itself. */
inline Close(onWatchdog) {
    atomic {
        timeoutMutex == FREE -> timeoutMutex = self;
        exitBegun = true;
        silentArmed = false;
#ifndef MUTANT_NO_JOIN
        /* Close: shutting down, take mThread, wake the watchdog */
        shuttingDown = true;
        taken = threadHeld;
        threadHeld = false;
        NotifyAllTimeout();
#endif
        timeoutMutex = FREE
    };
    if
    :: taken && !onWatchdog ->
        /* Close: join it. With the owner's worker, an untimed wait that may last until a
           registration's bound: idle for the clock; else the woken watchdog ends at once. */
#ifdef WORKER
        atomic { busy = busy & ~BIT(self) };
        atomic { !wdAlive[0] -> busy = busy | BIT(self) }
#else
        !wdAlive[0]
#endif
    :: else -> skip                          /* Close: nothing to join, or detach */
    fi;
    CHECK_EXIT(onWatchdog || wdLive == 0);
    exited = true
}

/* --- the threads ------------------------------------------------------------------------------ */

active proctype Clock() {
end_clock:
    do
    :: atomic { busy == 0 && now < HORIZON && ON_TIME(0) && ON_TIME(1) -> now++ }
    od unless { exited }
}

/* A callable that calls back in: one of the session's or a callback's commands. */
#ifdef MUTANT_SLOTS_FIRST
#define REG_LOCALS byte tbl, gen, p, retiring, regDeadline, my; bool waits, taken, regTimedOut, early
#else
#define REG_LOCALS byte tbl, gen, p, retiring, regDeadline, my; bool waits, taken, regTimedOut
#endif

/* The owner's pattern: hand a registration to the worker and wait for it, untimed. */
inline AskTheWorker() {
    atomic { !jobPosted && !jobDone -> jobPosted = true; busy = busy & ~BIT(self) };
    atomic { jobDone -> jobDone = false; busy = busy | BIT(self) }
}

/* What a callable does when it calls back in (a command of the budget): register either kind
   of table, end the process, or (with WORKER) wait for the owner's worker. */
inline CallBackIn(onWatchdog) {
    if
    :: skip
    :: atomic { cmds < NCMD && now <= LAST_CMD -> cmds++ };
       if
       :: ChooseTable(ASIC, p); RegisterTable(ASIC, p)
       :: ChooseTable(PLATFORM, p); RegisterTable(PLATFORM, p)
       :: atomic { !closeBegun -> closeBegun = true };
          /* the callable calls exit(): Close runs on this thread */
          Close(onWatchdog)
#ifdef WORKER
       :: AskTheWorker()
#endif
       fi
    fi
}

/* RunWatchdog, the body of the thread the library starts (managed) or of a direct caller of
   TimeoutLoop; me is its slot. */
proctype Watchdog(byte me; bool managed) {
    byte self = 3 + me;
    byte start, deadline, t, slot;
    bool timedOut, flagSeen;
    REG_LOCALS;

    /* RunWatchdog: lock */
    atomic { timeoutMutex == FREE -> timeoutMutex = self };
    do
    :: atomic {
           loopRunning && !shuttingDown ->
           flagSeen = loopRunning;
           /* RunWatchdog: read the wait time; start and deadline; link the pass; wait_until
              releases the mutex */
#ifdef MUTANT_STALE_NOOP
           /* RunWatchdog: the session's load may return the flag's value before this store */
           noOpStale = noOpStale || refreshNoOp;
#endif
#if !defined(MUTANT_NOOP_KEPT) && !defined(MUTANT_NOOP_LATE)
           refreshNoOp = false;
#endif
           start = now;
           deadline = now + WAIT;
#ifdef MUTANT_SHARED_STAMP
           passSignOfLife[0] = NO_STAMP;
#else
           passSignOfLife[me] = NO_STAMP;
#endif
           passOn[me] = true;
           passDeadline[me] = deadline;
           passSignaled[me] = false;
#ifdef MUTANT_NOOP_LATE
       };
       /* RunWatchdog: the pass has read its start; a refresh may still return at once */
       atomic {
           refreshNoOp = false;
#endif
           condWaiting = condWaiting | BIT(me);
           condNotified = condNotified & ~BIT(me);
           busy = busy & ~BIT(self);
           timeoutMutex = FREE
       };
end_wait:
       /* RunWatchdog: wait_until returns on a notify, at or after the deadline, or spuriously */
       if
       :: atomic { (condNotified & BIT(me)) -> skip }
       :: atomic { now >= deadline -> skip }
       :: atomic { spurious < MAXSPURIOUS -> spurious++ }
       fi;
       if
       :: atomic {
              /* RunWatchdog: take the mutex back; a wake with no sign of life stored for the
                 pass, before the deadline, waits again for what is left */
              timeoutMutex == FREE && REWAIT(me) -> condNotified = condNotified & ~BIT(me)
          };
          goto end_wait
       :: atomic { timeoutMutex == FREE && !REWAIT(me) -> skip }
       fi;
       /* RunWatchdog: take the mutex back, unlink the pass, t = now, decide */
       atomic {
           timeoutMutex == FREE -> timeoutMutex = self;
           busy = busy | BIT(self);
           condWaiting = condWaiting & ~BIT(me);
           t = now;
#if defined(MUTANT_ELAPSED_ONLY)
           timedOut = t >= deadline;
#elif defined(MUTANT_LAST_STAMP)
           timedOut = t >= deadline && !(start <= signOfLife && signOfLife < deadline);
#elif defined(MUTANT_SHARED_STAMP)
           timedOut = t >= deadline && !(passSignOfLife[0] != NO_STAMP && passSignOfLife[0] < deadline);
#else
           timedOut = t >= deadline && !(passSignOfLife[me] != NO_STAMP && passSignOfLife[me] < deadline);
#endif
#ifdef MUTANT_UNLOCKED_STOP
           timedOut = timedOut && flagSeen && !shuttingDown;
#else
           timedOut = timedOut && loopRunning && !shuttingDown;
#endif
           if
           :: timedOut ->
               /* RunWatchdog: a time-out: report with the mutex released */
#ifdef PROP_IN_TIME
               assert(!passSignaled[me]);
#endif
#ifdef PROP_EXIT
               assert(!exitBegun);
#endif
#ifdef PROP_RECOVERY
               assert(!(silentArmed && recovered));
#endif
               recovered = silentArmed;
               if
               :: managed -> wdState = kReporting; rearmed = false
               :: else -> skip
               fi
           :: else -> CHECK_WAKE(passSignOfLife[me] != NO_STAMP || !loopRunning || shuttingDown)
           fi;
           passOn[me] = false;
           timeoutMutex = FREE
       };
       if
       :: !timedOut ->
           /* RunWatchdog: log "none NotifyGC1Recovery !!!" with the mutex released, lock again */
           atomic { timeoutMutex == FREE -> timeoutMutex = self }
       :: else ->
           /* NotifyGC1Recovery: TableCall on the ASIC table */
           TableCall(ASIC, tbl, gen, my);
           if
           :: tbl == 0 -> skip  /* NotifyGC1Recovery: no table: log */
           :: else ->
               /* NotifyGC1Recovery: RecoveryCallback(&two), which may call back in */
               CallableBegins(ASIC, tbl);
               if
               :: managed ->
                  if
                  :: CallBackIn(true)
                  :: atomic { cmds < NCMD && now <= LAST_CMD -> cmds++ };
                     if
                     :: ArmWatchdog()
                     :: SetWatchdogWanted(true)
                     :: SetWatchdogWanted(false)
                     fi
                  fi
               :: else -> skip
               fi;
               CallableEnds(ASIC, tbl)
           fi;
           Leave(ASIC, my);
           /* RunWatchdog: log "NotifyGC1Recovery !!!", lock, wait again only if re-armed */
           atomic {
               timeoutMutex == FREE -> timeoutMutex = self;
               if
               :: !managed || !rearmed || shuttingDown -> break
               :: else -> rearmed = false; wdState = kWaiting
               fi
           }
       fi
    :: atomic { !(loopRunning && !shuttingDown) -> break }
    od unless { exited };
    if
    :: exited -> skip  /* the process has ended around it */
    :: !exited && !managed -> atomic { timeoutMutex = FREE; busy = busy & ~BIT(self) }
    :: !exited && managed ->
        /* RunWatchdog: state = kNone as the last act, unlock */
        atomic { wdState = kNone; timeoutMutex = FREE; busy = busy & ~BIT(self) };
        /* RunWatchdog: return; the thread is joinable */
        atomic { wdLive--; wdAlive[me] = false }
    fi
}

/* A call into the ASIC table whose callable runs and may call back in. */
inline ForwardCall(tbl) {
    TableCall(ASIC, tbl, gen, my);
    if
    :: tbl != 0 ->
#ifdef SESSION_CALLS_BACK
       CallableBegins(ASIC, tbl);
       CallBackIn(false);
       CallableEnds(ASIC, tbl)
#else
       atomic { CallableBegins(ASIC, tbl); CallableEnds(ASIC, tbl) }
#endif
    :: else -> skip  /* no table: logged */
    fi;
    Leave(ASIC, my)
}

/* The camera session's caller: commands in any order, the process exit at any point. */
active proctype Session() {
    byte self = SESSION;
    byte slot;
    byte fwd;
    REG_LOCALS;

end_idle:
    do
    :: atomic { cmds < NCMD && now <= LAST_CMD && !closeBegun -> cmds++; busy = busy | BIT(self) };
       if
       :: /* a result of session 3: Update3AParametersToASICHAL, then ArmWatchdog */
          ForwardCall(fwd);
          if
          :: fwd != 0 -> ArmWatchdog()
          :: else -> skip
          fi
       :: /* a request of session 3: Update3AParametersToASICHAL, then a refresh */
          ForwardCall(fwd);
          if
          :: fwd != 0 -> SetWatchdogWanted(true)
          :: else -> skip
          fi
       :: /* a command outside session 3 or a stream-off, NotifyGC1SensorStatus(0): a stop */
          ForwardCall(fwd);
          if
          :: fwd != 0 -> SetWatchdogWanted(false)
          :: else -> skip
          fi
       :: /* RegisterASICHalUpdateCallback */
          ChooseTable(ASIC, p);
          RegisterTable(ASIC, p)
       :: /* RegisterASICHalPlatformCustomCallback */
          ChooseTable(PLATFORM, p);
          RegisterTable(PLATFORM, p)
#ifdef PROP_INUSE
       :: /* the owner frees a replaced table that TableInUse says no call is inside */
          skip;
          FreeIfUnused(ASIC)
       :: skip;
          FreeIfUnused(PLATFORM)
#endif
       :: atomic { !closeBegun -> closeBegun = true };
          /* the process exits or the library is unloaded: Close */
          Close(false)
       fi;
       atomic { busy = busy & ~BIT(self) }
    od unless { exited }
}

/* A platform thread relays notices: NotifyMTKFrameDropFunc and its kind; the callable may call
   back in. */
active proctype Platform() {
    byte self = PLATFORM_THREAD;
    byte relays;
    REG_LOCALS;

end_idle:
    do
    :: atomic { relays < NRELAY && now <= LAST_CMD -> relays++; busy = busy | BIT(self) };
       /* NotifyMTKFrameDropFunc: TableCall on the platform table, then its callable */
       TableCall(PLATFORM, tbl, gen, my);
       if
       :: tbl != 0 ->
#ifdef PLATFORM_CALLS_BACK
          CallableBegins(PLATFORM, tbl);
          CallBackIn(false);
          CallableEnds(PLATFORM, tbl)
#else
          atomic { CallableBegins(PLATFORM, tbl) };
          atomic { CallableEnds(PLATFORM, tbl) }
#endif
       :: else -> skip
       fi;
       Leave(PLATFORM, my);
       atomic { busy = busy & ~BIT(self) }
    od unless { exited }
}

#ifdef DIRECT
/* A thread of the owner calls TimeoutLoop directly, once, while the stream runs. */
active proctype Direct() {
end_idle:
    atomic { now <= LAST_CMD && loopRunning && !closeBegun && !shuttingDown -> busy = busy | BIT(4) };
    run Watchdog(1, false)
}
#endif

#ifdef WORKER
/* The owner's worker: registers a fresh table of the ASIC HAL when a callback asks. */
active proctype Worker() {
    byte self = WORKER_THREAD;
    REG_LOCALS;

end_idle:
    do
    :: atomic { jobPosted -> jobPosted = false; busy = busy | BIT(self) };
       atomic {
           if
           :: fresh[ASIC] < NTABLES -> fresh[ASIC]++; p = fresh[ASIC]
           :: else -> p = 0
           fi
       };
       RegisterTable(ASIC, p);
       atomic { jobDone = true; busy = busy & ~BIT(self) }
    od unless { exited }
}
#endif

#ifdef PROP_RECOVERY
/* An arming followed by silence is answered by a recovery request. */
ltl recovery { [] ((silentArmed && !recovered) -> <> !(silentArmed && !recovered)) }
#endif
