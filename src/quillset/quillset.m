% QUILLSET  Hide a message in a cover bit vector at the least cost.
%
%   COST = QUILLSET(COVER, MESSAGE, PRICES)
%   [COST, STEGO] = QUILLSET(COVER, MESSAGE, PRICES, H)
%
%   Finds the stego vector whose syndrome under the banded parity-check matrix (built from
%   the cover length, the message length and H) equals MESSAGE and whose changed elements
%   have the lowest total price. QUILLGET(STEGO, numel(MESSAGE), H) reads MESSAGE back.
%
%   Arguments
%     COVER    uint8 column vector of n elements; zero is bit 0, any other value bit 1.
%              n is the row count: a 1 x n row vector has one element.
%     MESSAGE  uint8 column vector of m elements (m <= n), read as bits like COVER.
%     PRICES   the price of changing each cover element: double (searched with
%              single-precision sums; Inf marks an element that must not change) or
%              uint8 (searched with saturating 8-bit sums). At least n elements;
%              only the first n are read.
%     H        submatrix height, 1 to 31, truncated toward zero (10.9 is 10). Default 10.
%              Time grows with 2^H per element; with two outputs memory grows with
%              2^H / 8 bytes per cover element (128 bytes at H = 10).
%     Further arguments are ignored.
%
%   Results
%     COST   1 x 1 double, the total price of the changed elements.
%     STEGO  n x 1 uint8 vector of 0 and 1, asked for only as the second output.
%   The search runs even without an output argument, and reports its errors.
%
%   Warning (the call goes on)
%     The relative payload is greater than 1/2. This may result in poor embedding
%     efficiency.   (when n < 2m)
%
%   Errors
%     Too few input parameters (3 or 4 expected)
%     The input vector must be of type uint8.
%     The input vector must not have more than 2147483647 elements.
%     The syndrome must be of type uint8.
%     The syndrome must not have more than 2147483647 elements.
%     The price vector must be of type double or uint8.   (sparse counts as neither)
%     The submatrix height must not be empty.
%     The submatrix height must be a finite number.
%     Submatrix height must not exceed 31.
%     Submatrix height must be at least 1.
%     The price vector must have at least as many elements as the cover.
%     The price vector must not contain NaN or -Inf.
%     Not enough memory (N byte array could not be allocated).
%     The message cannot be longer than the cover object.
%     Cannot generate matrix for this payload. Choose a higher constraint height.
%     The syndrome is not in the range of the syndrome matrix.   (every path crosses Inf)
%     The sum of the negative prices overflows single precision.
%     Price vector limit exceeded.   (uint8 prices too large; use smaller or double ones)
%
%   Example
%     cover = uint8(rand(1000, 1) < 0.5);
%     message = uint8(rand(100, 1) < 0.5);
%     [cost, stego] = quillset(cover, message, ones(1000, 1));
%     nnz(stego ~= cover)                      % equals cost for unit prices
%     isequal(quillget(stego, 100), message)   % true
%
%   See also QUILLGET.
