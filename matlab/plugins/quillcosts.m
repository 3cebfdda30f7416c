% QUILLCOSTS  Cost functions of pictures and JPEG coefficients.
%
%   [RHO_PLUS, RHO_MINUS] = QUILLCOSTS(NAME, PICTURE)             NAME 'hill' or 'wow'
%   [RHO_PLUS, RHO_MINUS] = QUILLCOSTS('s-uniward', PICTURE, SIGMA)   SIGMA optional, 1
%   [RHO_PLUS, RHO_MINUS] = QUILLCOSTS('mipod', PICTURE, PAYLOAD)
%   [RHO_PLUS, RHO_MINUS] = QUILLCOSTS('j-uniward', COEFFICIENTS, TABLE, SIGMA)
%                                                                 SIGMA optional, 2^-6
%   [RHO_PLUS, RHO_MINUS] = QUILLCOSTS('uerd', COEFFICIENTS, TABLE)
%   [COVER, RHO_PLUS, RHO_MINUS] = QUILLCOSTS('si-uniward', PRECOVER, TABLE)
%   COUNT = QUILLCOSTS('nzac', COEFFICIENTS)
%
%   The price of changing each cover element by +1 (RHO_PLUS) and by -1 (RHO_MINUS), as
%   QUILLSET_TERNARY, QUILLSIM_TERNARY and QUILLBOUND_TERNARY take them. Inf forbids a
%   change: one that leaves 0..255 for pictures, -1024..1023 (DC) or -1023..1023 (AC) for
%   coefficients, or one the cost function closes. The same prices, to the last bit, as
%   quill.costs in Python and the C++ library for the same inputs.
%
%   'hill'        HILL: high-pass residual, 3 x 3 mean, 15 x 15 mean of its inverse.
%   's-uniward'   S-UNIWARD: relative change of the three db8 wavelet residuals.
%   'wow'         WOW: reciprocal Hoelder norm of the db8 directional suitabilities.
%   'mipod'       MiPOD: ln(1/beta - 2) of the change rates that minimise detectability
%                 at PAYLOAD bits per pixel (of each channel).
%   'j-uniward'   J-UNIWARD: UNIWARD measured on the exactly decompressed picture.
%   'uerd'        UERD: quantisation step over the energy of the block and its neighbours.
%   'si-uniward'  compresses PRECOVER with TABLE and prices the coefficients with the
%                 side information of the rounding; only the change towards the precover
%                 is open. COVER holds the quantised coefficients.
%   'nzac'        the number of non-zero AC coefficients, the unit of JPEG payloads.
%
%   Arguments
%     PICTURE       uint8 array, rows x cols (grey) or rows x cols x channels (colour,
%                   each channel priced on its own).
%     PRECOVER      two-dimensional uint8 array; it is extended to whole 8 x 8 blocks by
%                   repeating its last row and column.
%     COEFFICIENTS  one channel's quantised DCT coefficients as a plane whose sides are
%                   multiples of 8: mode (k, l) of block (b1, b2) at row 8*b1 + k + 1,
%                   column 8*b2 + l + 1 (k the vertical frequency), any real class
%                   holding integers.
%     TABLE         the channel's 8 x 8 quantisation table, integers 1 to 65535, TABLE(k+1,
%                   l+1) the step of mode (k, l).
%     SIGMA, PAYLOAD  real numeric scalars.
%
%   Results
%     RHO_PLUS, RHO_MINUS  double arrays of the size of PICTURE or COEFFICIENTS (of COVER
%                          for 'si-uniward').
%     COVER                double plane of the quantised coefficients.
%     COUNT                double scalar.
%
%   Errors, with their identifiers
%     Too few input parameters (2 or 3 expected)                     quill:tooFewInputs
%     Too many output arguments for this cost.                       quill:tooManyOutputs
%     The cost name must be one of ...                               quill:costName
%     The picture must be a uint8 array of two dimensions (grey) ... quill:pictureClass
%     The coefficients must be a 2-D plane whose sides are multiples
%       of 8.                                                        quill:coefficientShape
%     The coefficients must be real numbers holding integers (also
%       for logical, char, complex or sparse ones).                  quill:coefficientClass
%     The DC coefficients must lie in -1024..1023.                   quill:coefficientRange
%     The AC coefficients must lie in -1023..1023.                   quill:coefficientRange
%     The quantisation table must be a real numeric array (not
%       logical, char, complex or sparse).                           quill:tableClass
%     The quantisation table must be 8 x 8.                          quill:tableShape
%     The quantisation table values must lie in 1..65535.            quill:tableValues
%     The precover must be a 2-D array of 8-bit values.              quill:precoverClass
%     Sigma must be a real numeric scalar.                           quill:sigmaClass
%     The sigma must be a finite number greater than 0.              quill:sigma
%     The payload must be a real numeric scalar.                     quill:payloadClass
%     The payload must be a finite number of at least 0.             quill:payloadValue
%     The payload must be less than log2(3) bits per pixel.          quill:payloadCapacity
%     The call was interrupted.                                      quill:interrupted
%     Not enough memory (N byte array could not be allocated).       quill:outOfMemory
%
%   Example
%     x = uint8(randi([0 255], 64, 64));
%     [plus, minus] = quillcosts('s-uniward', x);
%     c = round(randn(64, 64) * 4); q = 8 * ones(8, 8);
%     [plus, minus] = quillcosts('j-uniward', c, q);
%
%   See also QUILLHILL, QUILLSET_TERNARY.
