function report = quill_demo(image_file, payload, out_dir, text)
% QUILL_DEMO  Hide a text in the least significant bits of a grayscale picture with quillset,
% read it back with quillget and compare the result with the rate-distortion bound.
%
%   QUILL_DEMO embeds a default sentence at 0.4 bits per pixel in a built-in synthetic 512 x 512
%   cover and writes cover.png, stego.png and changes.png into the folder demo-out.
%   QUILL_DEMO(IMAGE_FILE) uses a picture that imread can read instead (converted to 8-bit
%   grayscale); '' keeps the built-in cover.
%   QUILL_DEMO(IMAGE_FILE, PAYLOAD) sets the relative payload in message bits per pixel
%   (0 < PAYLOAD <= 1, default 0.4); above 0.5 quillset warns of poor efficiency.
%   QUILL_DEMO(IMAGE_FILE, PAYLOAD, OUT_DIR, TEXT) also sets the output folder and the text.
%   REPORT = QUILL_DEMO(...) gives back the figures that are printed, as a struct.
%   Needs quillset and quillget on the path. Ends with an error when a check fails.
%   The embedder needs 128 bytes of memory per pixel at h = 10 (33.5 MB for 512 x 512).
%
%   Cover: the LSBs of the n pixels, cover = mod(x(order), 2), in a fixed scattered order:
%   pixel k (column order, from 0) goes to the rank of the fractional part of k times the
%   golden ratio. Each message bit is tied to a short stretch of the cover, so a flat
%   area taken in picture order would force changes into it; scattered, every stretch
%   holds some texture. (A real system derives the order from a shared key.)
%
%   Price of changing pixel k (flipping its LSB, a change of +-1):
%       price(k) = 1 / (0.01 + v(k)),
%   where v(k) is the variance of the 3 x 3 neighbourhood of pixel k (the picture's edge
%   rows and columns repeated outwards). A perfectly flat pixel costs 100, a pixel in a
%   gentle gradient a few units, a pixel in strong texture (standard deviation 20 or
%   more) 0.0025 or less, so the changes go where they are hardest to see.
%
%   Message: the text's UTF-8 bytes and a zero byte as terminator, repeated until
%   m = round(PAYLOAD * n) bits are filled (8 bits a byte, most significant bit first);
%   the last copy is cut off at m bits.
%
%   Embedding: [cost, stego] = quillset(cover, message, price, 10); the stego picture is
%   x with the LSB flipped (x XOR 1) wherever stego differs from cover. The demo counts
%   the changes and sums their prices itself (single precision, in embedding order, as the
%   embedder does) and requires both to equal what quillset reports. The message is read
%   back with quillget from stego.png as written to disk.
%
%   Bound: the least expected cost of any embedding of m bits at these prices flips
%   pixel k with probability p(k) = exp(-L price(k)) / (1 + exp(-L price(k))), with L
%   found by bisection so that the binary entropies sum to m bits. The bound's cost is
%   sum(p .* price), its expected number of changes sum(p), its efficiency
%   m / sum(p) message bits per change.

  if nargin < 1
    image_file = '';
  end
  if nargin < 2 || isempty(payload)
    payload = 0.4;
  end
  if nargin < 3 || isempty(out_dir)
    out_dir = 'demo-out';
  end
  if nargin < 4 || isempty(text)
    text = ['Quill hid this sentence in the least significant bits of the ' ...
            'busiest pixels of the picture.'];
  end
  if ischar(payload)
    payload = str2double(payload);
  end
  if ~isscalar(payload) || ~(payload > 0 && payload <= 1)
    error('demo: the payload must be a number above 0 and at most 1 (bits per pixel)');
  end
  h = 10;

  if isempty(image_file)
    x = synthetic_cover();
    source = 'built-in synthetic cover (deterministic, 512 x 512)';
  else
    x = read_grayscale(image_file);
    source = image_file;
  end
  [rows, cols] = size(x);
  n = rows * cols;
  [price, flat] = pixel_prices(x);

  m = round(payload * n);
  text_bytes = unicode2native(text, 'UTF-8');
  text_bytes = text_bytes(:);
  if any(text_bytes == 0)
    error('demo: the text must not contain a zero byte');
  end
  copy_bits = 8 * (numel(text_bytes) + 1);
  if copy_bits > m
    error('demo: the text needs %d bits with its terminator, the payload gives %d', ...
          copy_bits, m);
  end
  copy = bytes_to_bits([text_bytes; uint8(0)]);
  message = repmat(copy, ceil(m / copy_bits), 1);
  message = message(1:m);

  order = scatter_order(n);
  cover = uint8(mod(x(order), 2));
  order_price = price(order);
  tic;
  [cost, stego] = quillset(cover, message, order_price, h);
  embed_seconds = toc;

  changed = false(rows, cols);
  changed(order) = stego ~= cover;
  changes = nnz(changed);
  changed_prices = single(order_price(stego ~= cover));
  counted_cost = single(0);
  for k = 1:numel(changed_prices)
    counted_cost = counted_cost + changed_prices(k);
  end
  if double(counted_cost) ~= cost
    error('demo: quillset reports cost %.9g, the changed pixels cost %.9g', cost, ...
          double(counted_cost));
  end
  y = x;
  y(changed) = bitxor(x(changed), uint8(1));
  if ~isequal(uint8(mod(y(order), 2)), stego)
    error('demo: the stego picture does not carry the stego bits');
  end

  if ~exist(out_dir, 'dir')
    mkdir(out_dir);
  end
  cover_file = fullfile(out_dir, 'cover.png');
  stego_file = fullfile(out_dir, 'stego.png');
  changes_file = fullfile(out_dir, 'changes.png');
  imwrite(x, cover_file);
  imwrite(y, stego_file);
  imwrite(change_map(x, changed), changes_file);

  y_read = imread(stego_file);
  if ~isequal(y_read, y)
    error('demo: %s does not read back as the stego picture', stego_file);
  end
  tic;
  extracted = quillget(uint8(mod(y_read(order), 2)), m, h);
  extract_seconds = toc;
  if ~isequal(extracted, message)
    error('demo: quillget gives back %d wrong message bits', nnz(extracted ~= message));
  end
  found = bits_to_text(extracted);
  if ~strcmp(found, native2unicode(text_bytes', 'UTF-8'))
    error('demo: the text read back differs from the text embedded');
  end

  [bound_cost, bound_changes] = rate_distortion_bound(price(:), m);

  fprintf('quill demo: %s\n', source);
  fprintf('  cover      %d x %d pixels, n = %d LSBs\n', rows, cols, n);
  fprintf('  prices     1 / (0.01 + 3x3 variance): %.4g to %.4g, %d flat pixels at %.4g\n', ...
         min(price(:)), max(price(:)), nnz(flat), 1 / 0.01);
  fprintf('  payload    m = %d bits = %.4f bits per pixel (%d-byte text + terminator, %.1f copies)\n', ...
         m, m / n, numel(text_bytes), m / copy_bits);
  fprintf('  embed      quillset, h = %d: %.3f s\n', h, embed_seconds);
  fprintf('  extract    quillget from stego.png: %.3f s, all %d bits as embedded\n', ...
         extract_seconds, m);
  fprintf('  text       "%s"\n', found);
  fprintf('  changes    %d pixels (%.2f %%), %d of them flat; counted cost equals quillset''s\n', ...
         changes, 100 * changes / n, nnz(changed(:) & flat(:)));
  fprintf('                       quillset     bound   quillset/bound\n');
  fprintf('  cost               %10.4f %10.4f   %.4f\n', cost, bound_cost, cost / bound_cost);
  fprintf('  changes            %10d %10.1f   %.4f\n', changes, bound_changes, ...
         changes / bound_changes);
  fprintf('  bits per change    %10.4f %10.4f   %.4f\n', m / changes, m / bound_changes, ...
         (m / changes) / (m / bound_changes));
  fprintf('  files      %s %s %s\n', cover_file, stego_file, changes_file);

  if nargout > 0
    report = struct('rows', rows, 'cols', cols, 'n', n, 'm', m, 'changes', changes, ...
                    'cost', cost, 'bound_cost', bound_cost, 'bound_changes', bound_changes, ...
                    'embed_seconds', embed_seconds, 'extract_seconds', extract_seconds, ...
                    'text', found);
  end
end

function x = synthetic_cover()
% The built-in cover, a closed-form 512 x 512 picture: a smooth background with a flat
% disc and a flat square in the upper right, pseudo-random grain on the left half with a
% flat triangle in it, and a woven pattern with light grain in the lower right.
  [c, r] = meshgrid(0:511, 0:511);
  x = 70 + 80 * c / 511 + 40 * r / 511 + 12 * sin(2 * pi * r / 256) .* cos(2 * pi * c / 320);

  % grain: an integer hash of the pixel index, in [-1, 1]; every product stays below
  % 2^53, so the values are exact
  k = r * 512 + c;
  g = mod(k .* k * 389 + k * 40503 + 12345, 65521);
  g = mod(g * 7919 + k, 65521) / 65520 * 2 - 1;

  left = c < 256;
  x(left) = x(left) + 45 * g(left) + 15 * sin(2 * pi * r(left) / 23);
  weave = c >= 256 & r >= 256;
  x(weave) = x(weave) + 30 * sin(2 * pi * c(weave) / 7) .* sin(2 * pi * r(weave) / 11) + ...
             8 * g(weave);

  x((r - 120) .^ 2 + (c - 400) .^ 2 <= 70 ^ 2) = 225;
  x(r >= 150 & r < 230 & c >= 270 & c < 350) = 30;
  x(r >= 300 & r < 460 & c >= 40 & c < 200 & (c - 40) <= (r - 300)) = 160;

  x = uint8(min(max(round(x), 0), 255));
end

function order = scatter_order(n)
% Pixel k (column order, from 0) is visited at the rank of frac(k * golden ratio): pixels
% that are neighbours in the embedding order lie far apart in the picture.
  [~, order] = sort(mod((0:n - 1)' * ((sqrt(5) - 1) / 2), 1));
end

function x = read_grayscale(file)
% Reads a picture as 8-bit grayscale (ITU-R BT.601 luma for colour pictures).
  [a, map] = imread(file);
  if ~isempty(map)
    a = ind2rgb(a, map);
  end
  if islogical(a)
    a = 255 * double(a);
  elseif isa(a, 'uint8')
    a = double(a);
  elseif isa(a, 'uint16')
    a = double(a) / 257;
  else
    a = 255 * double(a);
  end
  if size(a, 3) >= 3
    a = 0.299 * a(:, :, 1) + 0.587 * a(:, :, 2) + 0.114 * a(:, :, 3);
  else
    a = a(:, :, 1);
  end
  x = uint8(min(max(round(a), 0), 255));
end

function [price, flat] = pixel_prices(x)
% price = 1 / (0.01 + variance of the 3 x 3 neighbourhood), edges repeated outwards.
  v = double(x);
  v = v([1, 1:end, end], [1, 1:end, end]);
  box = ones(3) / 9;
  mean1 = conv2(v, box, 'valid');
  mean2 = conv2(v .^ 2, box, 'valid');
  variance = max(mean2 - mean1 .^ 2, 0);
  % a flat neighbourhood can leave a rounding residue of order 1e-12 in the difference
  flat = variance < 1e-9;
  variance(flat) = 0;
  price = 1 ./ (0.01 + variance);
end

function rgb = change_map(x, changed)
% The cover dimmed to half its contrast, with the changed pixels in pure red.
  dim = uint8(64 + round(double(x) / 2));
  red = dim;
  green = dim;
  red(changed) = 255;
  green(changed) = 0;
  blue = green;
  rgb = cat(3, red, green, blue);
end

function bits = bytes_to_bits(bytes)
  b = double(bytes(:));
  bits = uint8(mod(floor(b ./ 2 .^ (7:-1:0)), 2))';
  bits = bits(:);
end

function text = bits_to_text(bits)
% The bytes up to the first zero byte, as UTF-8 text.
  count = floor(numel(bits) / 8);
  b = reshape(double(bits(1:8 * count)), 8, count);
  bytes = uint8(2 .^ (7:-1:0) * b);
  stop = find(bytes == 0, 1);
  if isempty(stop)
    error('demo: no terminator in the message read back');
  end
  text = native2unicode(bytes(1:stop - 1), 'UTF-8');
end

function [cost, changes] = rate_distortion_bound(price, m)
% Least expected cost of embedding m bits by flipping element k with probability
% p = 1 / (1 + exp(L price)); L by bisection on the total entropy, which falls as L grows.
  lo = 0;
  hi = 1;
  while entropy_bits(hi * price) > m
    lo = hi;
    hi = 2 * hi;
  end
  for i = 1:200
    mid = (lo + hi) / 2;
    if mid <= lo || mid >= hi
      break;
    end
    if entropy_bits(mid * price) > m
      lo = mid;
    else
      hi = mid;
    end
  end
  p = flip_probability(hi * price);
  cost = sum(p .* price);
  changes = sum(p);
end

function p = flip_probability(t)
  p = 1 ./ (1 + exp(t));
end

function bits = entropy_bits(t)
% Sum of the binary entropies of p = 1 / (1 + exp(t)), t >= 0: in nats each is
% p t + log(1 + exp(-t)), which stays accurate for large t.
  p = flip_probability(t);
  bits = sum(p .* t + log1p(exp(-t))) / log(2);
end
