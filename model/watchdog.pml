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
 *                      means that pass ends without a recovery request
 *   PROP_TABLES        no call into a table begins or runs once a registration that replaced it,
 *                      made outside every callback and before exit, has returned
 *   PROP_DEADLOCK      no invalid end state (the other properties run with -E)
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
#define MAXWD 2         /* watchdog thread slots: the library needs one, the first design more */

#define BIT(i) (1 << (i))

/* --- state guarded by mTimeoutMutex ---------------------------------------------------------- */
byte timeoutMutex = FREE;
bool loopRunning;           /* mTimeoutLoopRunning */
byte wdState = kNone;       /* mWatchdogState */
bool rearmed;               /* mRearmed */
bool shuttingDown;          /* mShuttingDown */
#define NO_STAMP 255
byte passSignOfLife = NO_STAMP;  /* mPassSignOfLifeNs: the first arming or refresh of the pass */
#ifdef MUTANT_LAST_STAMP
byte signOfLife;            /* a single stamp of the last arming or refresh */
#endif
bool threadHeld;            /* mThread is joinable; it is always slot 0 */
byte condWaiting;           /* mTimeoutCond: watchdog slots in a wait */
byte condNotified;          /* and those a notify_all woke */

/* --- state guarded by mTableMutex ------------------------------------------------------------ */
byte tableMutex = FREE;
byte current[2] = 1;        /* the registered table of each kind: 0 null, 1..NTABLES; the
                               owners register their first tables when they start */
byte generation[2];        /* TableCalls::generation, read and raised without the mutex too */
bool tablesClosed;          /* mTablesClosed */
byte waitingRegs;           /* mTableRegistrationsWaiting */
byte drainedWaiting;        /* mTableCallsDrained: threads (bit per mutex owner) in a wait */
byte drainedNotified;

/*
 * The slots of the calls under way, TableCalls::slots, taken and read without the mutex. A thread
 * makes at most one call of each kind at a time here, so each thread has a slot of each kind:
 * taken is a bit per thread (the mutex owners' numbers), gen the generation the call stored.
 */
#define NTHREADS 5
byte slotTaken[2];
byte slotGen[2 * NTHREADS];
#define SLOT(k, t) ((k) * NTHREADS + (t))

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
byte freed[2];              /* replaced tables whose owner may free them now */
byte inCall[2 * (NTABLES + 1)];  /* callables of each table running now */
bool passOn[MAXWD];         /* the slot's watchdog is in the wait of a pass */
byte passDeadline[MAXWD];
bool passSignaled[MAXWD];   /* a stop, refresh or arming came during that pass, before its deadline */
bool silentArmed;           /* the last store was an arming, and exit has not begun */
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
#else
    if
    :: passSignOfLife == NO_STAMP -> passSignOfLife = now
    :: else -> skip
    fi
#endif
}

/* WakeAll(mTimeoutCond), a notify_all. */
inline NotifyAllTimeout() {
    condNotified = condNotified | condWaiting
}

/* --- watchdog.cpp ----------------------------------------------------------------------------- */

inline ArmWatchdog() {
    atomic {
        timeoutMutex == FREE -> timeoutMutex = self;
        if
        :: shuttingDown -> skip  /* ArmWatchdog: exit has begun, no new thread */
        :: else ->
            /* ArmWatchdog: store the flag and the stamp */
            loopRunning = true;
            StoreSignOfLife();
            MarkStore(true);
#ifdef MUTANT_DETACH
            /* ArmWatchdog: start a detached thread */
            slot = (wdAlive[0] -> 1 : 0);
            CHECK_EXIT(!exitBegun);
            wdLive++;
            CHECK_ONE_WATCHDOG(wdLive <= 1);
            wdAlive[slot] = true;
            busy = busy | BIT(3 + slot);
            run Watchdog(slot);
#else
            if
            :: wdState == kNone ->
                /* ArmWatchdog: join the old thread, which set kNone as its last act */
                !wdAlive[0];
                wdState = kWaiting;
                /* ArmWatchdog: start the thread running RunWatchdog */
                CHECK_EXIT(!exitBegun);
                wdLive++;
                CHECK_ONE_WATCHDOG(wdLive <= 1);
                wdAlive[0] = true;
                threadHeld = true;
                busy = busy | BIT(3);
                run Watchdog(0)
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
        atomic { loopRunning = false; MarkStore(false) }
    :: wanted ->
#endif
    atomic {
        timeoutMutex == FREE -> timeoutMutex = self;
        /* SetWatchdogWanted: store the flag, and the stamp of a refresh or a stop; notify */
        loopRunning = wanted;
#ifdef MUTANT_STOP_NO_STAMP
        if
        :: wanted -> StoreSignOfLife()
        :: else -> skip
        fi;
#else
        StoreSignOfLife();
#endif
        MarkStore(false);
        NotifyAllTimeout();
        timeoutMutex = FREE
    }
#ifdef MUTANT_UNLOCKED_STOP
    fi
#endif
}

/* --- tables.h and core.cpp -------------------------------------------------------------------- */

/*
 * TableCall: take a free slot with this thread, store in it the generation, then read the
 * pointer; no lock. A registration that raises the generation after the load sees the call.
 */
inline TableCall(k, tbl, gen) {
    /* TableCall: read the generation, take a free slot holding it (one compare-and-swap) and
       this thread; a registration's raise may still come before the read of the table below */
    atomic {
        slotTaken[k] = slotTaken[k] | BIT(self);
        gen = generation[k];
        slotGen[SLOT(k, self)] = gen
    };
    /* TableCall: read the table */
    tbl = current[k]
}

/* The callable of the table begins: a table whose replacement has returned is gone. */
inline CallableBegins(k, tbl) {
    CHECK_TABLES(!(freed[k] & BIT(tbl)));
    inCall[TABLE(k, tbl)]++
}

inline CallableEnds(k, tbl) {
    inCall[TABLE(k, tbl)]--
}

/* TableCall::Leave: free the slot; if a registration waits, wake it under the mutex. */
inline Leave(k) {
    slotTaken[k] = slotTaken[k] & ~BIT(self);
    if
    :: waitingRegs > 0 ->
        atomic { tableMutex == FREE -> drainedNotified = drainedNotified | drainedWaiting }
    :: else -> skip
    fi
}

/* InsideTableCallLocked: this thread holds a slot of either kind. */
#define INSIDE_CALL ((slotTaken[ASIC] | slotTaken[PLATFORM]) & BIT(self))

/* OlderTableCallsLocked: a slot of kind k is taken by a call of an older generation. */
#define OLDER(k, t, g) ((slotTaken[k] & BIT(t)) && slotGen[SLOT(k, t)] < (g))
#define OLDER_CALLS(k, g) \
    (OLDER(k, 1, g) || OLDER(k, 2, g) || OLDER(k, 3, g) || OLDER(k, 4, g))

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

inline RegisterTable(k, p) {
#ifdef MUTANT_PLAIN_STORE
    atomic {
        /* RegisterTable: store the pointer and return */
        if
        :: p == SAME -> p = current[k]
        :: else -> skip
        fi;
        if
        :: current[k] != 0 && current[k] != p -> retired[k] = retired[k] | BIT(current[k])
        :: else -> skip
        fi;
        current[k] = p;
        retiring = retired[k];
        if
        :: !INSIDE_CALL && !tablesClosed -> FreeReplaced(k)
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
        if
        :: p == current[k] -> waits = false  /* RegisterTable: the table already registered */
        :: else ->
            /* RegisterTable: publish the pointer */
            if
            :: current[k] != 0 -> retired[k] = retired[k] | BIT(current[k])
            :: else -> skip
            fi;
            current[k] = p;
            retiring = retired[k];
            waits = true
        fi
    };
    if
    :: !waits -> atomic { tableMutex = FREE }
    :: else ->
        atomic {
            /* RegisterTable: raise the generation */
            generation[k]++;
            gen = generation[k];
#ifdef MUTANT_CALLBACK_WAITS
            waits = !tablesClosed
#else
            /* RegisterTable: inside a table call of this thread, or at exit: publish only */
            waits = !INSIDE_CALL && !tablesClosed
#endif
        };
        if
        :: !waits -> atomic { tableMutex = FREE }
        :: else ->
            /* RegisterTable: wait on drained, the mutex released, until no older call is under way */
            waitingRegs++;
            do
            :: atomic {
                   !OLDER_CALLS(k, gen) -> FreeReplaced(k); waitingRegs--; tableMutex = FREE; break
               }
            :: atomic {
                   OLDER_CALLS(k, gen) ->
                   drainedWaiting = drainedWaiting | BIT(self);
                   drainedNotified = drainedNotified & ~BIT(self);
                   busy = busy & ~BIT(self);
                   tableMutex = FREE
               };
               atomic {
                   (drainedNotified & BIT(self)) && tableMutex == FREE ->
                   tableMutex = self;
                   busy = busy | BIT(self);
                   drainedWaiting = drainedWaiting & ~BIT(self)
               }
            od
        fi
    fi
#endif
}

/* Close: at process exit or unload, once. onWatchdog: it runs on the watchdog thread itself. */
inline Close(onWatchdog) {
    /* Close: registrations from now on only publish */
    atomic { tableMutex == FREE -> tablesClosed = true };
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
    :: taken && !onWatchdog -> !wdAlive[0]  /* Close: join it */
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

/* RunWatchdog, the body of the thread the library starts; me is its slot. */
proctype Watchdog(byte me) {
    byte self = 3 + me;
    byte tbl, gen, p, retiring;
    byte start, deadline, t;
    bool timedOut, flagSeen, waits, taken;
    byte slot;

    /* RunWatchdog: lock */
    atomic { timeoutMutex == FREE -> timeoutMutex = self };
    do
    :: atomic {
           loopRunning && !shuttingDown ->
           flagSeen = loopRunning;
           /* RunWatchdog: read the wait time; start and deadline; wait_until releases the mutex */
           start = now;
           deadline = now + WAIT;
           passSignOfLife = NO_STAMP;
           passOn[me] = true;
           passDeadline[me] = deadline;
           passSignaled[me] = false;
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
       /* RunWatchdog: take the mutex back, t = now, decide */
       atomic {
           timeoutMutex == FREE -> timeoutMutex = self;
           busy = busy | BIT(self);
           condWaiting = condWaiting & ~BIT(me);
           t = now;
#if defined(MUTANT_ELAPSED_ONLY)
           timedOut = t >= deadline;
#elif defined(MUTANT_LAST_STAMP)
           timedOut = t >= deadline && !(start <= signOfLife && signOfLife < deadline);
#else
           timedOut = t >= deadline && !(passSignOfLife != NO_STAMP && passSignOfLife < deadline);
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
               wdState = kReporting;
               rearmed = false
           :: else -> skip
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
           TableCall(ASIC, tbl, gen);
           if
           :: tbl == 0 -> skip  /* NotifyGC1Recovery: no table: log */
           :: else ->
               /* NotifyGC1Recovery: RecoveryCallback(&two), which may call back in */
               CallableBegins(ASIC, tbl);
               if
               :: skip
               :: atomic { cmds < NCMD && now <= LAST_CMD -> cmds++ };
                  if
                  :: ArmWatchdog()
                  :: SetWatchdogWanted(true)
                  :: SetWatchdogWanted(false)
                  :: ChooseTable(ASIC, p); RegisterTable(ASIC, p)
                  :: ChooseTable(PLATFORM, p); RegisterTable(PLATFORM, p)
                  :: atomic { !closeBegun -> closeBegun = true };
                     /* RecoveryCallback calls exit(): Close runs on this thread */
                     Close(true)
                  fi
               fi;
               CallableEnds(ASIC, tbl)
           fi;
           Leave(ASIC);
           /* RunWatchdog: log "NotifyGC1Recovery !!!", lock, wait again only if re-armed */
           atomic {
               timeoutMutex == FREE -> timeoutMutex = self;
               if
               :: !rearmed || shuttingDown -> break
               :: else -> rearmed = false; wdState = kWaiting
               fi
           }
       fi
    :: atomic { !(loopRunning && !shuttingDown) -> break }
    od unless { exited };
    if
    :: exited -> skip  /* the process has ended around it */
    :: else ->
        /* RunWatchdog: state = kNone as the last act, unlock */
        atomic { wdState = kNone; timeoutMutex = FREE; busy = busy & ~BIT(self) };
        /* RunWatchdog: return; the thread is joinable */
        atomic { wdLive--; wdAlive[me] = false }
    fi
}

/* The camera session's caller: commands in any order, the process exit at any point. */
active proctype Session() {
    byte self = SESSION;
    byte tbl, gen, p, slot, retiring;
    bool waits, taken;

end_idle:
    do
    :: atomic { cmds < NCMD && now <= LAST_CMD && !closeBegun -> cmds++; busy = busy | BIT(self) };
       if
       :: /* a result of session 3: Update3AParametersToASICHAL, then ArmWatchdog */
          TableCall(ASIC, tbl, gen);
          Leave(ASIC);
          if
          :: tbl != 0 -> ArmWatchdog()
          :: else -> skip  /* no table: logged, nothing stored */
          fi
       :: /* a request of session 3: Update3AParametersToASICHAL, then a refresh */
          TableCall(ASIC, tbl, gen);
          Leave(ASIC);
          if
          :: tbl != 0 -> SetWatchdogWanted(true)
          :: else -> skip
          fi
       :: /* a command outside session 3 or a stream-off, NotifyGC1SensorStatus(0): a stop */
          TableCall(ASIC, tbl, gen);
          Leave(ASIC);
          if
          :: tbl != 0 -> SetWatchdogWanted(false)
          :: else -> skip
          fi
       :: /* RegisterASICHalUpdateCallback */
          ChooseTable(ASIC, p);
          RegisterTable(ASIC, p)
       :: /* RegisterASICHalPlatformCustomCallback */
          ChooseTable(PLATFORM, p);
          RegisterTable(PLATFORM, p)
       :: atomic { !closeBegun -> closeBegun = true };
          /* the process exits or the library is unloaded: Close */
          Close(false)
       fi;
       atomic { busy = busy & ~BIT(self) }
    od unless { exited }
}

/* A platform thread relays notices: NotifyMTKFrameDropFunc and its kind. */
active proctype Platform() {
    byte self = PLATFORM_THREAD;
    byte tbl, gen;
    byte relays;

end_idle:
    do
    :: atomic { relays < NRELAY && now <= LAST_CMD -> relays++; busy = busy | BIT(self) };
       /* NotifyMTKFrameDropFunc: TableCall on the platform table, then its callable */
       TableCall(PLATFORM, tbl, gen);
       if
       :: tbl != 0 ->
          atomic { CallableBegins(PLATFORM, tbl) };
          atomic { CallableEnds(PLATFORM, tbl) }
       :: else -> skip
       fi;
       Leave(PLATFORM);
       atomic { busy = busy & ~BIT(self) }
    od unless { exited }
}

#ifdef PROP_RECOVERY
/* An arming followed by silence is answered by a recovery request. */
ltl recovery { [] ((silentArmed && !recovered) -> <> !(silentArmed && !recovered)) }
#endif
