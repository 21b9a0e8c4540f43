// The lane moves of the single kernels, named once for every instruction
// set: each is a permutation, and each vocabulary (isa/sse2.h, isa/neon.h)
// gives perm<> its own instructions; and the moves of records, which are
// those of any 8 or 16 bytes.  Included by isa.h after the
// vocabulary.
#ifndef SORTKERNELS_ISA_MOVES_H
#define SORTKERNELS_ISA_MOVES_H

namespace vec {

// clang-format off
//                                 lanes from
VEC_INLINE vf rot(vf x) { return perm<3, 0, 1, 2>(x); }     // up one, 3 to 0
VEC_INLINE vf swaph(vf x) { return perm<2, 3, 0, 1>(x); }   // halves exchanged
VEC_INLINE vf unzip(vf x) { return perm<0, 2, 1, 3>(x); }     // [v, idx, v, idx] to [v, v, idx, idx]
VEC_INLINE vf unziprev(vf x) { return perm<2, 0, 3, 1>(x); }  // unzip, each half reversed
VEC_INLINE vf spread(vf x) { return perm<0, 0, 2, 2>(x); }    // key lanes over their records
VEC_INLINE vf broadcast(vf x) { return perm<0, 0, 0, 0>(x); } // lane 0 everywhere
// clang-format on

// Records t[r], t[r+1] as one vector, and back.
VEC_INLINE vf load2(const datarec *t, int r) { return load16(place(t, r)); }
VEC_INLINE void store2(datarec *t, int r, vf x) { store16(place(t, r), x); }
// Record t[r] as [v, idx, 0, 0]; the low half, or the high half, to t[r].
VEC_INLINE vf load1(const datarec *t, int r) { return load8(place(t, r)); }
VEC_INLINE void store1(datarec *t, int r, vf x) { store8(place(t, r), x); }
VEC_INLINE void store1high(datarec *t, int r, vf x) { store8high(place(t, r), x); }

}  // namespace vec

#endif
